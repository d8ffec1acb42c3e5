#!/usr/bin/env bash
# Side-by-side throughput of the launcher's code and reference tools on the same input, printed
# as MB/s (10^6 bytes per second) and ratios.
#
# Usage: native/bench/compare.sh [SECTION...]     every section when none is named
#        native/bench/compare.sh --list            the section names
#
# Sections:
#   hash   hash_file against b3sum, single-threaded without mmap and with its defaults
#
# Environment:
#   ZELVO_BUILD_DIR            the build folder (default: build/ at the top of the checkout)
#   ZELVO_COMPARE_REPETITIONS  timed runs of each contender; best and median are shown (default 5)
#   ZELVO_COMPARE_HASH_BYTES   size of the hash section's file (default 1 GiB)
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

sections=(hash)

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
