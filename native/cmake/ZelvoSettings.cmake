# Build-time settings, compiled into one generated header (build_settings.hpp).
set(ZELVO_US_MIRROR "https://us.mirror.zelvo.app" CACHE STRING "Base address of the US update mirror")
set(ZELVO_EU_MIRROR "https://eu.mirror.zelvo.app" CACHE STRING "Base address of the EU update mirror")
set(ZELVO_MASTER_SERVER "https://master.zelvo.app" CACHE STRING "Base address of the master server")
set(ZELVO_WEBVIEW_INSTALL_PAGE "https://zelvo.app/help/web-view" CACHE STRING
    "The page that explains how to install the web view, opened when the launcher cannot show its window")
set(ZELVO_CONTENT_SECURITY_POLICY
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
    CACHE STRING "The Content-Security-Policy that the launcher's page is served with")
set(ZELVO_MAX_TEXT_BODY_BYTES 268435456 CACHE STRING
    "The largest text body (manifest list, statistics) the launcher accepts, in bytes: a manifest of a million entries is about 111 MB")
if(NOT ZELVO_MAX_TEXT_BODY_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ZELVO_MAX_TEXT_BODY_BYTES must be a positive whole number of bytes, not '${ZELVO_MAX_TEXT_BODY_BYTES}'")
endif()

# Crash reports and usage events; empty (the default) turns each client off.
set(ZELVO_SENTRY_DSN "" CACHE STRING "DSN of the crash-reporting (Sentry) project")
set(ZELVO_APTABASE_APP_KEY "" CACHE STRING "Application key of the usage-analytics (Aptabase) service: A-{region}-{digits}")
set(ZELVO_APTABASE_HOST "" CACHE STRING "Base address of the self-hosted usage-analytics service (keys A-SH-...)")

set(ZELVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${ZELVO_GENERATED_DIR}/zelvo/build_settings.hpp @ONLY)
