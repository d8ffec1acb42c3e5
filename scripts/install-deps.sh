#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the launcher need.
# Idempotent: only packages that are missing are installed. Works as root or through sudo.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make clang-format ccache
  # lint (scripts/lint.sh)
  clang-tidy-19
  # libraries
  libasio-dev libsimdjson-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcurl4-openssl-dev
  librust-blake3-dev libnotify-dev libglib2.0-dev libbrotli-dev libsodium-dev
  # the self-update's packages: ZIP archives with stored, deflated, bzip2 and zstd entries
  libarchive-dev libzstd-dev libbz2-dev
  # the window
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # running it without a display
  xvfb xauth dbus-bin
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev b3sum curl time dbus-daemon nginx-light
  # the self-update's tests: real signatures and archives
  minisign zip zstd
  # the window's tests: WebKit's WebDriver, its Python client, window tools
  webkit2gtk-driver python3-selenium xdotool x11-utils openbox
  # the bridge script tests
  nodejs
  # the desktop entry's and the AppStream metadata's checks
  desktop-file-utils appstream
  # the Debian package (make package): CPack finds the shared libraries' packages with
  # dpkg-shlibdeps, and the programs among the files with file
  dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# nginx serves the benchmarks' loopback mirror, started and stopped by them: its package must not
# start a system service on installation.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod +x "$policy"
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
fi
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
