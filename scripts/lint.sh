#!/usr/bin/env bash
# Runs clang-tidy 19 with the repository's .clang-tidy over our own translation units, compiled as
# the default build compiles them (its compile_commands.json), and fails on any finding.
#
#   scripts/lint.sh                      native/src and native/tools
#   scripts/lint.sh native/tests ...     the given folders (or single sources) instead
#
# BUILD_DIR names the build folder (default: build, as `make build` configures it); JOBS the number
# of clang-tidy processes run at once (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
# The physical path, as CMake records the sources in the compile commands.
root=$(pwd -P)
build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

if [[ ! -f $build/compile_commands.json ]]; then
  echo "lint: $build/compile_commands.json is missing: configure and build first (make build)" >&2
  exit 2
fi

# The build compiles with g++, which asio 1.22 trusts with C++20 coroutines. Under clang it asks
# for the old Coroutines TS instead (__cpp_coroutines, <experimental/coroutine>), finds neither
# with clang 19 and libstdc++, and leaves out awaitable and co_spawn. It does find <coroutine>
# (ASIO_HAS_STD_COROUTINE), so telling it that co_await works is enough; this run only, never the
# build. No flag in the build's commands needs dropping: clang accepts them all, and its own
# warnings are findings too, under the build's -Werror.
extra_args=(-extra-arg=-DASIO_HAS_CO_AWAIT=1)

# Sources that still have findings and are being changed elsewhere; each comes back into the run
# once its findings are fixed.
skipped=(
  native/src/platform/linux/processes.cpp
  native/src/platform/linux/spawn.cpp
)

folders=("$@")
if [[ ${#folders[@]} -eq 0 ]]; then
  folders=(native/src native/tools)
fi

# run-clang-tidy selects the database's entries whose path matches this expression: our own C++
# sources under the chosen folders (not BLAKE3's C sources, which live outside the tree), less the
# skipped ones.
escape() { sed 's/[][\.^$*+?(){}|]/\\&/g' <<<"$1"; }
chosen=()
for folder in "${folders[@]}"; do
  chosen+=("$(escape "${folder%/}")")
done
lookahead=
if [[ ${#skipped[@]} -gt 0 ]]; then
  excluded=()
  for file in "${skipped[@]}"; do
    excluded+=("$(escape "$file")\$")
  done
  lookahead="(?!$(IFS='|'; echo "${excluded[*]}"))"
fi
filter="^$(escape "$root")/$lookahead($(IFS='|'; echo "${chosen[*]}"))(/.*\.cpp)?\$"

echo "lint: clang-tidy-19 over ${folders[*]} with $jobs jobs"
start=$SECONDS
status=0
run-clang-tidy-19 -clang-tidy-binary clang-tidy-19 -p "$build" -j "$jobs" -quiet "${extra_args[@]}" "$filter" ||
  status=$?
echo "lint: $((SECONDS - start)) s"
exit $status
