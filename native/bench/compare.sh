#!/usr/bin/env bash
# Side-by-side throughput of the launcher's code and reference tools on the same input, printed
# as MB/s (10^6 bytes per second) and ratios.
#
# Usage: native/bench/compare.sh [SECTION...]     every section when none is named
#        native/bench/compare.sh --list            the section names
#
# Sections:
#   hash       hash_file against b3sum, single-threaded without mmap and with its defaults
#   outdated   the whole outdated check through zelvo-invoke, without a local manifest copy, on a
#              game folder of many files, against find reading every file's size
#
# Environment:
#   ZELVO_BUILD_DIR            the build folder (default: build/ at the top of the checkout)
#   ZELVO_COMPARE_REPETITIONS  timed runs of each contender; best and median are shown (default 5)
#   ZELVO_COMPARE_HASH_BYTES   size of the hash section's file (default 1 GiB)
#   ZELVO_COMPARE_ENTRIES      manifest entries of the outdated section (default 100000)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build_dir=${ZELVO_BUILD_DIR:-$script_dir/../../build}
repetitions=${ZELVO_COMPARE_REPETITIONS:-5}

# ---------------------------------------------------------------------------------------------
# Shared helpers

scratch_dirs=()
cleanup() {
  local dir
  for dir in "${scratch_dirs[@]}"; do
    rm -rf -- "$dir"
  done
}
trap cleanup EXIT

die() {
  echo "compare.sh: $*" >&2
  exit 1
}

# A fresh temporary folder, removed when the script ends (also on failure or interruption).
# Sets the variable named by $1 (a command substitution would lose the cleanup record).
make_scratch_dir() {
  local created
  created=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-compare-XXXXXX")
  scratch_dirs+=("$created")
  printf -v "$1" '%s' "$created"
}

require_program() {
  [[ -x "$1" ]] || command -v "$1" >/dev/null || die "$1 not found${2:+ ($2)}"
}

# Seconds that a command takes, wall clock, its output discarded.
wall_seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }'
}

# MB/s of a list of byte rates (bytes per second, one per line on stdin): "best median".
best_and_median_mb() {
  sort -g | awk '
    { rate[NR] = $1 }
    END {
      if (NR == 0) { exit 1 }
      median = NR % 2 ? rate[(NR + 1) / 2] : (rate[NR / 2] + rate[NR / 2 + 1]) / 2
      printf "%.0f %.0f\n", rate[NR] / 1e6, median / 1e6
    }'
}

# Times `repetitions` runs of a command on a file of `bytes` bytes and prints their byte rates.
command_rates() {
  local bytes=$1
  shift
  local i seconds
  for ((i = 0; i < repetitions; i++)); do
    seconds=$(wall_seconds "$@")
    awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.6e\n", b / s }'
  done
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'
}

print_row() {
  printf '  %-34s %10s %10s\n' "$@"
}

# ---------------------------------------------------------------------------------------------
# hash: core::hash_file (through zelvo_hash_bench) against b3sum, all on one file of random
# bytes held in the page cache, so that hashing and copying out of memory are what is measured.

section_hash() {
  local bench=$build_dir/bin/zelvo_hash_bench
  local bytes=${ZELVO_COMPARE_HASH_BYTES:-1073741824}
  [[ -x "$bench" ]] || die "$bench not built (cmake --build <build> --target zelvo_hash_bench)"
  require_program b3sum "Debian package b3sum"

  local dir
  make_scratch_dir dir
  local file=$dir/random.bin
  echo "hash: $bytes random bytes, $repetitions runs each"
  head -c "$bytes" /dev/urandom >"$file"
  cat "$file" >/dev/null

  # One iteration per repetition; the benchmark makes its own untimed pass over the file first.
  local ours
  ours=$("$bench" --hash_file="$file" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time=0.000001 --benchmark_format=json 2>/dev/null |
    awk '/"run_type":/ { iteration = ($0 ~ /"iteration"/) }
         /"error_occurred": true/ { failed = 1 }
         /"bytes_per_second":/ && iteration { gsub(/[^0-9.e+-]/, "", $2); print $2 }
         END { exit failed }' | best_and_median_mb) || die "zelvo_hash_bench failed"

  local single default
  b3sum --num-threads 1 --no-mmap "$file" >/dev/null
  single=$(command_rates "$bytes" b3sum --num-threads 1 --no-mmap "$file" | best_and_median_mb)
  b3sum "$file" >/dev/null
  default=$(command_rates "$bytes" b3sum "$file" | best_and_median_mb)

  local ours_best ours_median single_best single_median default_best default_median
  read -r ours_best ours_median <<<"$ours"
  read -r single_best single_median <<<"$single"
  read -r default_best default_median <<<"$default"

  print_row "MB/s" "best" "median"
  print_row "hash_file (1 thread, read)" "$ours_best" "$ours_median"
  print_row "b3sum --num-threads 1 --no-mmap" "$single_best" "$single_median"
  print_row "b3sum (threads $(nproc), mmap)" "$default_best" "$default_median"
  print_row "ratio hash_file / b3sum single" "$(ratio "$ours_best" "$single_best")" \
    "$(ratio "$ours_median" "$single_median")"
  print_row "ratio hash_file / b3sum default" "$(ratio "$ours_best" "$default_best")" \
    "$(ratio "$ours_median" "$default_median")"
}

# ---------------------------------------------------------------------------------------------
# outdated: check_is_zelvo_outdated through the headless runner against a loopback mirror, with
# no local manifest copy, so that it walks the manifest and asks for every file's size; find
# asking for the same sizes is the floor for that work.

# Median of a list of numbers, one per line on stdin.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

section_outdated() {
  local invoke=$build_dir/bin/zelvo-invoke
  local mirror=$build_dir/bin/zelvo_bench_mirror
  local entries=${ZELVO_COMPARE_ENTRIES:-100000}
  [[ -x "$invoke" && -x "$mirror" ]] || die "zelvo-invoke and zelvo_bench_mirror must be built in $build_dir"
  require_program b3sum "Debian package b3sum"

  local dir
  make_scratch_dir dir
  local game=$dir/game
  mkdir -p "$game/zone" "$game/raw/video" "$game/players2" "$dir/mirror" "$dir/data/app.zelvo.tarnwick"
  : >"$game/players2/config_mp.cfg"
  printf 'mod executable' >"$game/zelvo-mod.exe"
  local exe_hash
  exe_hash=$(b3sum --no-names "$game/zelvo-mod.exe" | tr a-f A-F)
  echo "outdated: $entries manifest entries, no local copy, $repetitions runs each"

  # The files (empty, in folders of 1000) and the manifest that lists them with their sizes.
  awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++) printf "zone/pack%03d/file%06d.ff\n", i / 1000, i }' \
    >"$dir/paths"
  awk -F/ '{ print $2 }' "$dir/paths" | sort -u | (cd "$game/zone" && xargs mkdir -p)
  (cd "$game" && xargs touch <"$dir/paths")
  awk -v exe="$exe_hash" '
    BEGIN { printf "[[\"zelvo-mod.exe\",\"14\",\"%s\",\"2026-01-01\",\"false\"]", exe }
    { printf ",[\"%s\",\"0\",\"%064d\",\"2026-01-01\",\"false\"]", $0, NR }
    END { print "]" }' "$dir/paths" >"$dir/mirror/files.json"

  local url
  coproc MIRROR { exec "$mirror" "$dir/mirror"; }
  read -r url <&"${MIRROR[0]}" || die "zelvo_bench_mirror did not start"

  local arguments
  arguments=$(printf '{"gameInstall":{"game_path":"%s","install_type":"STEAM"},"gameRegion":"US2","additionalContent":false}' "$game")
  run_check() {
    ZELVO_US_MIRROR=$url XDG_DATA_HOME=$dir/data "$invoke" check_is_zelvo_outdated "$arguments" 2>/dev/null
  }
  local answer
  answer=$(run_check | grep '^{')
  [[ $answer == '{"ok":[false,0]}' ]] || die "the check answered $answer"
  find "$game" -type f -printf '%s\n' >/dev/null

  local i ours=() floor=()
  for ((i = 0; i < repetitions; i++)); do
    ours+=("$(wall_seconds run_check)")
    floor+=("$(wall_seconds find "$game" -type f -printf '%s\n')")
  done
  exec {MIRROR[1]}>&-
  wait "$MIRROR_PID" 2>/dev/null || true

  local ours_median floor_median
  ours_median=$(printf '%s\n' "${ours[@]}" | median)
  floor_median=$(printf '%s\n' "${floor[@]}" | median)
  print_row "seconds (median)" "" ""
  print_row "zelvo-invoke check_is_zelvo_outdated" "$ours_median" ""
  print_row "find -type f -printf '%s\\n'" "$floor_median" ""
  print_row "ratio check / find" "$(ratio "$ours_median" "$floor_median")" ""
}

# ---------------------------------------------------------------------------------------------

sections=(hash outdated)

if [[ ${1-} == --list ]]; then
  printf '%s\n' "${sections[@]}"
  exit 0
fi

selected=("$@")
[[ ${#selected[@]} -gt 0 ]] || selected=("${sections[@]}")
for name in "${selected[@]}"; do
  [[ " ${sections[*]} " == *" $name "* ]] || die "unknown section '$name' (sections: ${sections[*]})"
done
for name in "${selected[@]}"; do
  "section_$name"
done
