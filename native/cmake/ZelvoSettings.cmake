# Build-time settings, compiled into one generated header (build_settings.hpp).
set(ZELVO_US_MIRROR "https://us.mirror.zelvo.app" CACHE STRING "Base address of the US update mirror")
set(ZELVO_EU_MIRROR "https://eu.mirror.zelvo.app" CACHE STRING "Base address of the EU update mirror")
set(ZELVO_MASTER_SERVER "https://master.zelvo.app" CACHE STRING "Base address of the master server")
set(ZELVO_WEBVIEW_INSTALL_PAGE "https://zelvo.app/help/web-view" CACHE STRING
    "The page that explains how to install the web view, opened when the launcher cannot show its window")
set(ZELVO_CONTENT_SECURITY_POLICY
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
    CACHE STRING "The Content-Security-Policy that the launcher's page is served with")
# The page's own crash reporting: a Sentry DSN (https://<public key>@<ingest host>/<project>),
# compiled into the page; empty leaves crash reporting in the page off. The page's policy then lets
# it reach the ingest origin, and nothing else beyond its own.
set(ZELVO_PAGE_SENTRY_DSN "" CACHE STRING "Sentry DSN of the launcher's page; empty turns the page's crash reporting off")
set(ZELVO_SERVED_CONTENT_SECURITY_POLICY "${ZELVO_CONTENT_SECURITY_POLICY}")
if(ZELVO_PAGE_SENTRY_DSN)
  if(NOT ZELVO_PAGE_SENTRY_DSN MATCHES "^(https?)://[0-9A-Za-z]+@([0-9A-Za-z.-]+(:[0-9]+)?)/[0-9]+$")
    message(FATAL_ERROR "ZELVO_PAGE_SENTRY_DSN must read https://<public key>@<host>/<project number>, not '${ZELVO_PAGE_SENTRY_DSN}'")
  endif()
  set(ZELVO_PAGE_SENTRY_ORIGIN "${CMAKE_MATCH_1}://${CMAKE_MATCH_2}")
  if(NOT ZELVO_SERVED_CONTENT_SECURITY_POLICY MATCHES "connect-src ")
    message(FATAL_ERROR "ZELVO_CONTENT_SECURITY_POLICY has no connect-src for the page's crash reports to ${ZELVO_PAGE_SENTRY_ORIGIN}")
  endif()
  string(REPLACE "connect-src " "connect-src ${ZELVO_PAGE_SENTRY_ORIGIN} " ZELVO_SERVED_CONTENT_SECURITY_POLICY
         "${ZELVO_SERVED_CONTENT_SECURITY_POLICY}")
endif()

# The ceiling of each kind of text body; a body is refused past it, and the memory it holds while it
# arrives stays about it.
set(ZELVO_MAX_TEXT_BODY_BYTES 268435456 CACHE STRING
    "The largest manifest body the launcher accepts, in bytes: a manifest of a million entries is about 111 MB")
set(ZELVO_MAX_DOCUMENT_BODY_BYTES 4194304 CACHE STRING
    "The largest statistics or update-document body the launcher accepts, in bytes (a few hundred bytes each)")
foreach(ceiling ZELVO_MAX_TEXT_BODY_BYTES ZELVO_MAX_DOCUMENT_BODY_BYTES)
  if(NOT ${ceiling} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${ceiling} must be a positive whole number of bytes, not '${${ceiling}}'")
  endif()
endforeach()

# The time limits of every HTTP GET; 0 turns a limit off. A request that cannot connect within the
# connect limit, or that moves fewer than LOW_SPEED_BYTES a second for LOW_SPEED_SECONDS (waiting for
# the answer's first byte included), fails: a server that stalls or trickles is given up on, while a
# large file on a slow line that keeps moving completes. The small documents (statistics, update
# document) also have an overall limit. The manifest has none by default: its size grows with the
# mod and a slow line takes minutes over it, so an overall limit would fail some players every
# time, while the low-speed floor already ends a stalled or trickling manifest.
set(ZELVO_HTTP_CONNECT_TIMEOUT_MS 15000 CACHE STRING "How long an HTTP request may take to connect, in milliseconds")
set(ZELVO_HTTP_LOW_SPEED_BYTES 1024 CACHE STRING "The low-speed floor of an HTTP transfer, in bytes a second")
set(ZELVO_HTTP_LOW_SPEED_SECONDS 30 CACHE STRING
    "How long an HTTP transfer may stay below the low-speed floor before it fails, in seconds")
set(ZELVO_DOCUMENT_TIMEOUT_MS 60000 CACHE STRING
    "The overall time limit of a statistics or update-document request, in milliseconds")
set(ZELVO_MANIFEST_TIMEOUT_MS 0 CACHE STRING
    "The overall time limit of a manifest request, in milliseconds; 0 sets none")
foreach(limit ZELVO_HTTP_CONNECT_TIMEOUT_MS ZELVO_HTTP_LOW_SPEED_BYTES ZELVO_HTTP_LOW_SPEED_SECONDS
              ZELVO_DOCUMENT_TIMEOUT_MS ZELVO_MANIFEST_TIMEOUT_MS)
  if(NOT ${limit} MATCHES "^[0-9]+$" OR ${limit} GREATER 2147483647)
    message(FATAL_ERROR "${limit} must be a whole number from 0 to 2147483647, not '${${limit}}'")
  endif()
endforeach()

# The launcher's self-update: the host that publishes <host>/launcher/update.json (empty: the
# launcher never checks), the public key that every package's signature must verify against (the
# standard Base64 of the whole minisign public-key file), and the largest package it downloads.
set(ZELVO_UPDATE_HOST "https://update.zelvo.app" CACHE STRING
    "Base address of the launcher's update host; empty builds a launcher that never checks for updates")
set(ZELVO_UPDATE_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUIyQzE1MEUyM0I5OURERQpSV1RlbmJrakRoVXNtM3M0LzhWeTRLcHlQaUVXZlBWc3k3TUVEeEJRSmpjd1pXR1NqdHoyZ0w5Rwo="
    CACHE STRING "Base64 of the minisign public-key file that update packages are signed for")
set(ZELVO_MAX_UPDATE_PACKAGE_BYTES 536870912 CACHE STRING
    "The largest update package the launcher downloads, in bytes (512 MiB)")
if(NOT ZELVO_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZELVO_UPDATE_PUBLIC_KEY must be standard Base64, not '${ZELVO_UPDATE_PUBLIC_KEY}'")
endif()
if(NOT ZELVO_MAX_UPDATE_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ZELVO_MAX_UPDATE_PACKAGE_BYTES must be a positive whole number of bytes")
endif()
# The key of this build's entry under an update document's "platforms": the target and the
# architecture, "linux-x86_64", "windows-x86_64".
string(TOLOWER "${CMAKE_SYSTEM_NAME}" ZELVO_UPDATE_TARGET_OS)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" ZELVO_UPDATE_TARGET_ARCH)
if(ZELVO_UPDATE_TARGET_ARCH MATCHES "^(amd64|x64)$")
  set(ZELVO_UPDATE_TARGET_ARCH x86_64)
elseif(ZELVO_UPDATE_TARGET_ARCH STREQUAL "arm64")
  set(ZELVO_UPDATE_TARGET_ARCH aarch64)
endif()
set(ZELVO_UPDATE_TARGET "${ZELVO_UPDATE_TARGET_OS}-${ZELVO_UPDATE_TARGET_ARCH}")

# Crash reports and usage events; empty (the default) turns each client off.
set(ZELVO_SENTRY_DSN "" CACHE STRING "DSN of the crash-reporting (Sentry) project")
set(ZELVO_APTABASE_APP_KEY "" CACHE STRING "Application key of the usage-analytics (Aptabase) service: A-{region}-{digits}")
set(ZELVO_APTABASE_HOST "" CACHE STRING "Base address of the self-hosted usage-analytics service (keys A-SH-...)")

set(ZELVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The product facts apart from the settings: not cache variables, a build does not choose them.
# The program's header (product.hpp), the desktop entry, the AppStream metadata and the Debian
# package all read them from here; the version is the project's.
set(ZELVO_PRODUCT_NAME "ZELVO Launcher")
set(ZELVO_PRODUCT_DESCRIPTION "ZELVO-Mod Launcher")
# The longer account, one paragraph: the AppStream description and the Debian package's.
set(ZELVO_PRODUCT_ABOUT
    "Installs the ZELVO mod into the game folder and keeps it current: it finds the game through the Steam client's libraries or a folder the player picks, checks the mod's files against the manifest on the update mirrors, downloads and verifies what is missing or changed, and starts the game with the mod. It also shows how many players and servers are online.")
# The package and executable name, which also names crash-report releases.
set(ZELVO_PRODUCT_PACKAGE "zelvo-launcher")
# The reverse-DNS application identifier: the user's data folders, the desktop entry, the icons.
set(ZELVO_PRODUCT_IDENTIFIER "app.zelvo.tarnwick")
set(ZELVO_PRODUCT_AUTHORS "you")
# The AppStream developer id: reverse DNS of the authors' domain.
set(ZELVO_PRODUCT_DEVELOPER_ID "app.zelvo")
# The day this version was released (YYYY-MM-DD), set together with the project's version.
set(ZELVO_PRODUCT_RELEASE_DATE "2026-12-17")

# The header of the product facts (name, version, identifier, user agent): every library sees it,
# and it changes only with these facts.
set(ZELVO_PRODUCT_DIR ${CMAKE_BINARY_DIR}/generated-product)
set(ZELVO_RELEASE "${ZELVO_PRODUCT_PACKAGE}@${PROJECT_VERSION}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/product.hpp.in ${ZELVO_PRODUCT_DIR}/zelvo/product.hpp @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${ZELVO_GENERATED_DIR}/zelvo/build_settings.hpp @ONLY)
