#!/usr/bin/env bash
# Side-by-side throughput of the launcher's code and reference tools on the same input, printed
# as MB/s (10^6 bytes per second) and ratios.
#
# Usage: native/bench/compare.sh [SECTION...]     every section when none is named
#        native/bench/compare.sh --list            the section names
#
# Sections:
#   hash       hash_file against b3sum, single-threaded without mmap and with its defaults
#   outdated   the whole outdated check through zelvo-invoke on a game folder of many files, without
#              and with a local manifest copy, each against find reading every file's size in
#              the same runs, with each road's peak memory against the manifest's size, whole and
#              beyond what the same check takes on a manifest of one entry (the process's floor)
#   install    installs through zelvo-invoke from an nginx mirror on loopback, against curl fetching
#              the same files: one large file, and many small ones; with the launcher's peak memory
#
# Environment:
#   ZELVO_BUILD_DIR            the build folder (default: build/ at the top of the checkout)
#   ZELVO_COMPARE_REPETITIONS  timed runs of each contender; best and median are shown (default 5)
#   ZELVO_COMPARE_HASH_BYTES   size of the hash section's file (default 1 GiB)
#   ZELVO_COMPARE_ENTRIES      manifest entries of the outdated section, one run of the section for
#                              each number in the list (default "100000 1000000")
#   ZELVO_COMPARE_INSTALL_BYTES  size of the install section's large file (default 1 GiB)
#   ZELVO_COMPARE_INSTALL_FILES  number of 64 KiB files of the install section (default 2000)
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
# outdated: check_is_zelvo_outdated through the headless runner against a loopback mirror, with no
# local manifest copy (it walks the manifest and asks for every file's size) and with one (it
# compares the two manifests and asks whether every file is there); find asking for the same
# sizes is the floor for that work.

# Median of a list of numbers, one per line on stdin.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

section_outdated() {
  local invoke=$build_dir/bin/zelvo-invoke
  local mirror=$build_dir/bin/zelvo_bench_mirror
  [[ -x "$invoke" && -x "$mirror" ]] || die "zelvo-invoke and zelvo_bench_mirror must be built in $build_dir"
  require_program b3sum "Debian package b3sum"
  require_program /usr/bin/time "Debian package time"
  local entries
  for entries in ${ZELVO_COMPARE_ENTRIES:-100000 1000000}; do
    outdated_at_size "$entries"
  done
}

# Both roads of the check on one game folder of `entries` files, each timed against find in the
# same runs (taken in turn, so that a change in the machine's load falls on all three alike), and
# their peak memory against the manifest's size.
outdated_at_size() {
  local entries=$1
  local dir
  make_scratch_dir dir
  local game=$dir/game
  mkdir -p "$game/zone" "$game/raw/video" "$game/players2" "$dir/mirror" "$dir/none" "$dir/copy/app.zelvo.tarnwick"
  : >"$game/players2/config_mp.cfg"
  printf 'mod executable' >"$game/zelvo-mod.exe"
  local exe_hash
  exe_hash=$(b3sum --no-names "$game/zelvo-mod.exe" | tr a-f A-F)
  echo "outdated: $entries manifest entries, without and with a local copy, $repetitions runs each"

  # The files (empty, in folders of 1000) and the manifest that lists them with their sizes.
  awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++) printf "zone/pack%03d/file%06d.ff\n", i / 1000, i }' \
    >"$dir/paths"
  awk -F/ '{ print $2 }' "$dir/paths" | sort -u | (cd "$game/zone" && xargs mkdir -p)
  (cd "$game" && xargs touch <"$dir/paths")
  awk -v exe="$exe_hash" '
    BEGIN { printf "[[\"zelvo-mod.exe\",\"14\",\"%s\",\"2026-01-01\",\"false\"]", exe }
    { printf ",[\"%s\",\"0\",\"%064d\",\"2026-01-01\",\"false\"]", $0, NR }
    END { print "]" }' "$dir/paths" >"$dir/mirror/files.json"
  # The comparison against a local copy of the same manifest finds nothing to fetch.
  cp "$dir/mirror/files.json" "$dir/copy/app.zelvo.tarnwick/files.json"
  # The process's own floor: the same check on a manifest of the executable alone.
  mkdir -p "$dir/mirror/floor"
  printf '[["zelvo-mod.exe","14","%s","2026-01-01","false"]]\n' "$exe_hash" >"$dir/mirror/floor/files.json"

  local url
  coproc MIRROR { exec "$mirror" "$dir/mirror"; }
  read -r url <&"${MIRROR[0]}" || die "zelvo_bench_mirror did not start"

  local arguments
  arguments=$(printf '{"gameInstall":{"game_path":"%s","install_type":"STEAM"},"gameRegion":"US2","additionalContent":false}' "$game")
  # $1: the data folder, "none" (no local copy) or "copy"; $2: the manifest's folder on the mirror.
  run_check() {
    ZELVO_US_MIRROR=$url${2-} XDG_DATA_HOME=$dir/$1 "$invoke" check_is_zelvo_outdated "$arguments" 2>/dev/null
  }
  export -f run_check
  export url dir invoke arguments
  local road answer
  for road in none copy; do
    answer=$(run_check "$road" | grep '^{')
    [[ $answer == '{"ok":[false,0]}' ]] || die "the check ($road) answered $answer"
  done
  find "$game" -type f -printf '%s\n' >/dev/null

  local i run kib seconds walk=() compared=() floor=() walk_kib=() compared_kib=() floor_kib=()
  for ((i = 0; i < repetitions; i++)); do
    run=$(measured_run bash -c 'run_check none /floor')
    floor_kib+=("${run% *}")
    run=$(measured_run bash -c 'run_check none')
    read -r kib seconds <<<"$run"
    walk+=("$seconds")
    walk_kib+=("$kib")
    floor+=("$(wall_seconds find "$game" -type f -printf '%s\n')")
    run=$(measured_run bash -c 'run_check copy')
    read -r kib seconds <<<"$run"
    compared+=("$seconds")
    compared_kib+=("$kib")
  done
  exec {MIRROR[1]}>&-
  wait "$MIRROR_PID" 2>/dev/null || true

  local manifest_kib walk_median compared_median floor_median walk_peak compared_peak process_kib
  manifest_kib=$(($(stat -c %s "$dir/mirror/files.json") / 1024))
  process_kib=$(printf '%s\n' "${floor_kib[@]}" | median)
  walk_median=$(printf '%s\n' "${walk[@]}" | median)
  compared_median=$(printf '%s\n' "${compared[@]}" | median)
  floor_median=$(printf '%s\n' "${floor[@]}" | median)
  walk_peak=$(printf '%s\n' "${walk_kib[@]}" | sort -g | tail -n 1)
  compared_peak=$(printf '%s\n' "${compared_kib[@]}" | sort -g | tail -n 1)
  print_row "seconds (median)" "" ""
  print_row "check, no local copy" "$walk_median" ""
  print_row "check, with a local copy" "$compared_median" ""
  print_row "find -type f -printf '%s\\n'" "$floor_median" ""
  print_row "ratio check / find, no local copy" "$(ratio "$walk_median" "$floor_median")" ""
  print_row "ratio check / find, local copy" "$(ratio "$compared_median" "$floor_median")" ""
  print_row "peak memory" "KiB" "/ manifest"
  print_row "  no local copy" "$walk_peak" "$(ratio "$walk_peak" "$manifest_kib")"
  print_row "  with a local copy" "$compared_peak" "$(ratio "$compared_peak" "$manifest_kib")"
  print_row "  manifest size" "$manifest_kib" ""
  print_row "  the check of a one-entry manifest" "$process_kib" ""
  print_row "beyond that, / manifest" "" ""
  print_row "  no local copy" "" "$(ratio $((walk_peak - process_kib)) "$manifest_kib")"
  print_row "  with a local copy" "" "$(ratio $((compared_peak - process_kib)) "$manifest_kib")"
}

# ---------------------------------------------------------------------------------------------
# install: install_zelvo_wrapper through the headless runner into an empty game folder, served by
# nginx on loopback, against curl fetching the same files into a folder (one curl process for the
# many small files, as `curl -K`). The launcher also verifies every file's BLAKE3 digest.

# Starts nginx serving $1 on a free loopback port; sets nginx_url and nginx_dir.
start_nginx() {
  local root=$1 port attempt
  require_program nginx "Debian package nginx-light"
  make_scratch_dir nginx_dir
  chmod a+rx "$nginx_dir" "$(dirname "$root")" "$root"
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    cat >"$nginx_dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
$([[ $(id -u) -eq 0 ]] && echo "user root;")
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
    if nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" 2>/dev/null; then
      nginx_url=http://127.0.0.1:$port
      return 0
    fi
  done
  die "nginx did not start: $(cat "$nginx_dir/error.log" 2>/dev/null)"
}

stop_nginx() {
  [[ -f "$nginx_dir/nginx.pid" ]] && kill "$(cat "$nginx_dir/nginx.pid")" 2>/dev/null
  true
}

# Peak resident memory in KiB and wall seconds of one run of a command: "kib seconds".
measured_run() {
  local report
  make_scratch_dir report
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$report/kib" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  awk -v k="$(tail -n 1 "$report/kib")" -v s="$start" -v e="$end" 'BEGIN { printf "%s %.6f\n", k, e - s }'
}

section_install() {
  local invoke=$build_dir/bin/zelvo-invoke
  local big_bytes=${ZELVO_COMPARE_INSTALL_BYTES:-1073741824}
  local small_files=${ZELVO_COMPARE_INSTALL_FILES:-2000}
  [[ -x "$invoke" ]] || die "$invoke not built"
  require_program curl "Debian package curl"
  require_program b3sum "Debian package b3sum"
  require_program /usr/bin/time "Debian package time"

  local dir
  make_scratch_dir dir
  mkdir -p "$dir/mirror/data/small" "$dir/data/app.zelvo.tarnwick"
  echo "install: one file of $big_bytes bytes; $small_files files of 64 KiB; $repetitions runs each"
  head -c "$big_bytes" /dev/urandom >"$dir/mirror/data/big.bin"
  local i
  for ((i = 0; i < small_files; i++)); do
    head -c 65536 /dev/urandom >"$dir/mirror/data/small/f$i.bin"
  done
  # One manifest per case, swapped in as /files.json before the case runs.
  manifest_of() {
    (cd "$dir/mirror/data" && b3sum --no-names "$@" | tr a-f A-F | paste -d' ' - <(printf '%s\n' "$@")) |
      while read -r hash path; do
        printf '["%s","%s","%s","2026-01-01","false"]\n' "$path" "$(stat -c %s "$dir/mirror/data/$path")" "$hash"
      done | paste -sd, | awk '{ print "[" $0 "]" }'
  }
  manifest_of big.bin >"$dir/big.json"
  local small_paths=()
  for ((i = 0; i < small_files; i++)); do
    small_paths+=("small/f$i.bin")
  done
  manifest_of "${small_paths[@]}" >"$dir/small.json"
  : >"$dir/curl-small.cfg"
  for ((i = 0; i < small_files; i++)); do
    printf 'url = "%s/data/small/f%d.bin"\noutput = "%s/out/small/f%d.bin"\n' "@URL@" "$i" "$dir" "$i" >>"$dir/curl-small.cfg"
  done

  start_nginx "$dir/mirror"
  sed -i "s|@URL@|$nginx_url|" "$dir/curl-small.cfg"
  cat "$dir/mirror/data/big.bin" "$dir/mirror/data/small/"* >/dev/null

  ours_install() {
    rm -rf "$dir/game" "$dir/data/app.zelvo.tarnwick/files.json"
    mkdir -p "$dir/game"
    ZELVO_US_MIRROR=$nginx_url XDG_DATA_HOME=$dir/data "$invoke" install_zelvo_wrapper \
      "{\"gameInstall\":{\"game_path\":\"$dir/game\",\"install_type\":\"STEAM\"},\"gameRegion\":\"US2\",\"additionalContent\":false}"
  }
  curl_big() { rm -rf "$dir/out" && mkdir -p "$dir/out" && curl -sf -o "$dir/out/big.bin" "$nginx_url/data/big.bin"; }
  curl_small() { rm -rf "$dir/out" && mkdir -p "$dir/out/small" && curl -sf -K "$dir/curl-small.cfg"; }

  export -f ours_install
  export dir nginx_url invoke
  local case_name curl_run
  for case_name in big small; do
    cp "$dir/$case_name.json" "$dir/mirror/files.json"
    curl_run=curl_$case_name
    ours_install 2>/dev/null | grep -q '^{"ok":true}' || die "the $case_name install failed"
    local ours=() theirs=() peak=() run kib seconds
    # Each run writes its files anew: the writeback of the previous run's pages is finished first
    # (not timed), so that no run pays for another's.
    for ((i = 0; i < repetitions; i++)); do
      sync
      run=$(measured_run bash -c ours_install)
      read -r kib seconds <<<"$run"
      ours+=("$seconds")
      peak+=("$kib")
      sync
      theirs+=("$(wall_seconds "$curl_run")")
    done
    local ours_median theirs_median peak_max
    ours_median=$(printf '%s\n' "${ours[@]}" | median)
    theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
    peak_max=$(printf '%s\n' "${peak[@]}" | sort -g | tail -n 1)
    print_row "$case_name: seconds (median)" "" ""
    print_row "  zelvo-invoke install" "$ours_median" ""
    print_row "  curl" "$theirs_median" ""
    print_row "  ratio install / curl" "$(ratio "$ours_median" "$theirs_median")" ""
    print_row "  launcher peak RSS (KiB)" "$peak_max" ""
  done
  stop_nginx
}

# ---------------------------------------------------------------------------------------------

sections=(hash outdated install)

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
