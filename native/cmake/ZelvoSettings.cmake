# Build-time settings, compiled into one generated header (build_settings.hpp).
set(ZELVO_US_MIRROR "https://us.mirror.zelvo.app" CACHE STRING "Base address of the US update mirror")
set(ZELVO_EU_MIRROR "https://eu.mirror.zelvo.app" CACHE STRING "Base address of the EU update mirror")
set(ZELVO_MASTER_SERVER "https://master.zelvo.app" CACHE STRING "Base address of the master server")
set(ZELVO_WEBVIEW_INSTALL_PAGE "https://zelvo.app/help/web-view" CACHE STRING
    "The page that explains how to install the web view, opened when the launcher cannot show its window")
set(ZELVO_CONTENT_SECURITY_POLICY
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
    CACHE STRING "The Content-Security-Policy that the launcher's page is served with")

set(ZELVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${ZELVO_GENERATED_DIR}/zelvo/build_settings.hpp @ONLY)
