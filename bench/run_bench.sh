#!/usr/bin/env bash
# Throughput and memory of tamrix against the tools a user would compare it
# with, in one run on two streams of about 1 GiB each, read from the page
# cache (bench/encode_stream.sh makes them):
#
#   (a) dvd    720x480 MPEG-2 at about 6 Mbit/s, about 700 bytes between
#              start codes, as on a DVD
#   (b) dense  the same picture size at about 0.8 Mbit/s, about 100 bytes
#              between start codes, as a still or cartoon picture coded at
#              a low rate gives
#
#                                                              (a)     (b)
#   tamrix Syntax 1 without -g   against  cp of the same file   <= 1.2  <= 2.0
#   tamrix Syntax 2              against  dd of=/dev/null bs=1M  <= 1.3  <= 2.5
#   tamrix-cc extract            against  dd of=/dev/null bs=1M  <= 1.5  (info)
#   ffmpeg -c copy               against  tamrix Syntax 1        >= 2    (info)
#   peak RSS of tamrix, each syntax, 1 GiB and (--big) 5 GiB     <= 8 MiB <= 8 MiB
#
# Usage: bench/run_bench.sh [options]
#   --rounds N         rounds per case (default 5); the median is reported
#   --ffmpeg-rounds N  rounds of the ffmpeg case (default 3)
#   --size-mib N       size of each test stream (default 1024)
#   --big              also a 5 GiB run of each stream, one round of each
#                      tamrix case, for peak RSS
#   --micro            also run the Google Benchmark micro-benchmarks
#   --build DIR        build directory (default: build-bench in the repository)
#   --data DIR         where the streams and outputs go (default: DIR/data of
#                      the build directory); outputs are written there, so it
#                      must be a real filesystem, not tmpfs, to be meaningful
#   --keep             keep the generated streams (they are reused next time)
#
# Every case reads files that were just read (warm page cache) and writes its
# output, if any, into the data folder; outputs are removed and the disk is
# synced between rounds, outside the timed span. The cases of both streams
# are interleaved round by round so that drift in the machine's load hits all
# of them alike; the load average is printed before and after.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=5
ffmpeg_rounds=3
size_mib=1024
big=0
micro=0
keep=0
build="$repo/build-bench"
data=""

while [[ $# -gt 0 ]]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --ffmpeg-rounds) ffmpeg_rounds=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --big) big=1; shift ;;
    --micro) micro=1; shift ;;
    --build) build=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ -n "$data" ]] || data="$build/data"

for tool in cmake ffmpeg /usr/bin/time dd cp awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

log() { printf '%s\n' "$*" >&2; }
load_now() { uptime | sed 's/^.*load average/load average/'; }
load_start=$(load_now)

# --- build -----------------------------------------------------------------
log "== building tamrix (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMRIX_TESTS=OFF -DTAMRIX_BENCH=ON >/dev/null
targets=(--target tamrix tamrix-cc tamrix_stream_stats)
[[ $micro == 1 ]] && targets+=(tamrix_bench)
cmake --build "$build" -j4 "${targets[@]}" >/dev/null
tamrix="$build/tamrix"
tamrix_cc="$build/tamrix-cc"
stats_tool="$build/bench/tamrix_stream_stats"

# --- streams ---------------------------------------------------------------
mkdir -p "$data"
data=$(cd "$data" && pwd)
kinds=(dvd dense)
declare -A kind_title=([dvd]="(a) dvd" [dense]="(b) dense")
seconds=60

cleanup() {
  rm -f "$data"/out-*.m2v "$data"/x-*.ga "$data"/x-*.bin
  if [[ $keep == 0 ]]; then
    rm -f "$data"/in-*.m2v "$data"/cc-*.m2v "$data"/cap-*.bin "$data"/layout-*.ga "$data"/base-*.m2v
    rmdir "$data" 2>/dev/null || true
  fi
}
trap cleanup EXIT

for kind in "${kinds[@]}"; do
  if [[ ! -s "$data/base-$kind.m2v" ]]; then
    log "== encoding a ${seconds} s $kind stream"
    "$repo/bench/encode_stream.sh" "$kind" "$seconds" "$data/base-$kind.m2v"
  fi
done

# A concatenation of elementary streams is itself a valid elementary stream.
# make_stream KIND NAME MIB: NAME holds whole copies of KIND's base, about MIB MiB.
make_stream() {
  local base="$data/base-$1.m2v" name=$2 mib=$3
  local base_size copies
  base_size=$(stat -c %s "$base")
  copies=$(( (mib * 1048576 + base_size / 2) / base_size ))
  (( copies >= 1 )) || copies=1
  local want=$((copies * base_size))
  if [[ ! -f "$name" || $(stat -c %s "$name") != "$want" ]]; then
    log "== making $(basename "$name"): $copies copies of the $1 base stream"
    : > "$name"
    for ((i = 0; i < copies; i++)); do cat "$base" >> "$name"; done
  fi
}

# stat_of FILE FIELD: one figure of tamrix_stream_stats's line.
declare -A stats_line
stat_of() {
  [[ -n "${stats_line[$1]:-}" ]] || stats_line[$1]=$("$stats_tool" "$1")
  awk -v f="$2" '{ for (i = 1; i < NF; i += 2) if ($i == f) print $(i + 1) }' <<< "${stats_line[$1]}"
}

# Caption source: a 4-byte header, then a caption pair for every picture.
make_captions() {
  local name=$1 pictures=$2
  { printf 'CC\0\0'; head -c $((2 * pictures)) < <(yes 'TAMRIX BENCH CAPTIONS '); } > "$name"
}

# prepare KIND MIB: the input, its captions, the captioned stream and its
# layout file, named with KIND and MIB.
prepare() {
  local kind=$1 mib=$2
  local in="$data/in-$kind-$mib.m2v"
  make_stream "$kind" "$in" "$mib"
  stats_line[$in]=$("$stats_tool" "$in")
  make_captions "$data/cap-$kind-$mib.bin" "$(stat_of "$in" pictures)"
  log "== captioning the $kind stream once (Syntax 1) and analysing the result (Syntax 2)"
  "$tamrix" "$in" "$data/cap-$kind-$mib.bin" "$data/cc-$kind-$mib.m2v" >/dev/null
  "$tamrix" -a "$data/layout-$kind-$mib.ga" "$data/cc-$kind-$mib.m2v" >/dev/null
}

# --- measurement -------------------------------------------------------------
# run_case LABEL OUTPUT CMD...: runs CMD once with OUTPUT removed first and the
# disk synced, and appends "LABEL microseconds rss_kib" to $results.
results="$data/results.txt"
run_case() {
  local label=$1 output=$2
  shift 2
  [[ -n "$output" ]] && rm -f "$output"
  sync
  local rss_file="$data/rss.txt" t0 t1
  t0=$(date +%s%N)
  if ! /usr/bin/time -f '%M' -o "$rss_file" "$@" >/dev/null 2>"$data/stderr.txt"; then
    log "FAILED: $*"
    cat "$data/stderr.txt" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  echo "$label $(( (t1 - t0) / 1000 )) $(tail -n 1 "$rss_file")" >> "$results"
  [[ -n "$output" ]] && rm -f "$output"
  return 0
}

warm() { cat "$@" > /dev/null; cat "$@" > /dev/null; }

# median_of LABEL: "median_s min_s max_s peak_rss_kib" over the rounds of LABEL.
median_of() {
  awk -v l="$1" '$1 == l { print $2, $3 }' "$results" | sort -n | awk '
    { t[NR] = $1; if ($2 > rss) rss = $2 }
    END {
      if (NR == 0) { print "- - - -"; exit }
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%.3f %.3f %.3f %d\n", m / 1e6, t[1] / 1e6, t[NR] / 1e6, rss
    }'
}

mib_of() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
kib_to_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# --- main run ----------------------------------------------------------------
for kind in "${kinds[@]}"; do prepare "$kind" "$size_mib"; done
sync

log "== warming the page cache"
warm "$data"/in-*-"$size_mib".m2v "$data"/cc-*-"$size_mib".m2v "$data"/cap-*-"$size_mib".bin \
  "$tamrix" "$tamrix_cc" "$(command -v ffmpeg)"

: > "$results"
out="$data/out-bench.m2v"
xga="$data/x-bench.ga"
xbin="$data/x-bench.bin"
# one_case KIND N: the N-th case of a round on KIND's stream.
one_case() {
  local in="$data/in-$1-$size_mib.m2v" cc="$data/cc-$1-$size_mib.m2v"
  local cap="$data/cap-$1-$size_mib.bin" ga="$data/layout-$1-$size_mib.ga"
  case $2 in
    0) run_case "s1.$1" "$out" "$tamrix" "$in" "$cap" "$out" ;;
    1) run_case "s1g.$1" "$out" "$tamrix" -g "$ga" "$in" "$cap" "$out" ;;
    2) run_case "s2.$1" "$xga" "$tamrix" -a "$xga" "$cc" ;;
    3) run_case "cp.$1" "$out" cp "$in" "$out" ;;
    4) run_case "dd.$1" "" dd if="$cc" of=/dev/null bs=1M ;;
    5) run_case "extract.$1" "$xbin" "$tamrix_cc" extract "$cc" "$xbin" ;;
  esac
}
cases=6
log "== $rounds rounds of $((cases * ${#kinds[@]})) cases, interleaved ($load_start)"
for ((r = 1; r <= rounds; r++)); do
  log "   round $r"
  # Each round starts at another case, so that none always comes first.
  for ((i = 0; i < cases * ${#kinds[@]}; i++)); do
    j=$(((i + r - 1) % (cases * ${#kinds[@]})))
    one_case "${kinds[j % ${#kinds[@]}]}" $((j / ${#kinds[@]}))
  done
done
# Programs that write in small pieces leave the page cache fragmented, and
# the next big writer pays for it (up to twice the time here); so they run
# after the rounds above, not between them. dd writes in the pieces tamrix's
# output file hands to write(): what a copy through user space costs.
log "   small-write baselines"
for kind in "${kinds[@]}"; do
  in="$data/in-$kind-$size_mib.m2v"
  run_case "ddcopy.$kind" "$out" dd if="$in" of="$out" bs=128K
  for ((r = 1; r <= ffmpeg_rounds; r++)); do
    run_case "ffmpeg.$kind" "$out" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$in" -c copy -f mpeg2video "$out"
  done
done
load_end=$(load_now)

# Syntax 1 with and without -g must give the same bytes on these streams (the
# layout file was read from a stream captioned by picture counting).
declare -A same
for kind in "${kinds[@]}"; do
  in="$data/in-$kind-$size_mib.m2v" cap="$data/cap-$kind-$size_mib.bin"
  "$tamrix" "$in" "$cap" "$data/out-a.m2v" >/dev/null
  "$tamrix" -g "$data/layout-$kind-$size_mib.ga" "$in" "$cap" "$data/out-b.m2v" >/dev/null
  same[$kind]="identical"
  cmp -s "$data/out-a.m2v" "$data/out-b.m2v" || same[$kind]="DIFFERENT"
  rm -f "$data/out-a.m2v" "$data/out-b.m2v"
done

declare -A med lo hi rss
for kind in "${kinds[@]}"; do
  for case_name in s1 s1g s2 extract cp dd ddcopy ffmpeg; do
    label="$case_name.$kind"
    read -r med[$label] lo[$label] hi[$label] rss[$label] < <(median_of "$label")
  done
done

# --- optional 5 GiB run: the same peak RSS ------------------------------------
declare -A big_size
if [[ $big == 1 ]]; then
  big_mib=5120
  for kind in "${kinds[@]}"; do
    log "== 5 GiB run of the $kind stream (one round each)"
    prepare "$kind" "$big_mib"
    bin="$data/in-$kind-$big_mib.m2v" bcc="$data/cc-$kind-$big_mib.m2v"
    bcap="$data/cap-$kind-$big_mib.bin" bga="$data/layout-$kind-$big_mib.ga"
    : > "$results"
    run_case s1 "$data/out-big.m2v" "$tamrix" "$bin" "$bcap" "$data/out-big.m2v"
    run_case s1g "$data/out-big.m2v" "$tamrix" -g "$bga" "$bin" "$bcap" "$data/out-big.m2v"
    run_case s2 "$data/x-big.ga" "$tamrix" -a "$data/x-big.ga" "$bcc"
    for case_name in s1 s1g s2; do
      read -r med[$case_name.big.$kind] _ _ rss[$case_name.big.$kind] < <(median_of $case_name)
    done
    big_size[$kind]=$(mib_of "$bin")
    # Only one stream's 5 GiB files at a time: they outgrow the disk's cache.
    [[ $keep == 1 ]] || rm -f "$bin" "$bcc" "$bcap" "$bga"
  done
fi

# --- report -------------------------------------------------------------------
echo
echo "tamrix benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo "load: before the rounds $load_start; after them $load_end"
echo "data folder: $data ($(df -T "$data" | awk 'NR == 2 { print $2 }')); median of $rounds rounds (ffmpeg: $ffmpeg_rounds), warm page cache"
echo
echo "streams: 720x480 MPEG-2, copies of a ${seconds} s FFmpeg encode (bench/encode_stream.sh)"
printf '  %-10s %9s %8s %12s %11s %10s %9s %7s  %s\n' stream MiB Mbit/s "bytes/code" "start codes" slices pictures GOPs "-g = no -g"
for kind in "${kinds[@]}"; do
  in="$data/in-$kind-$size_mib.m2v"
  printf '  %-10s %9s %8s %12s %11s %10s %9s %7s  %s\n' "${kind_title[$kind]}" "$(mib_of "$in")" \
    "$(stat_of "$in" mbit_per_s)" "$(stat_of "$in" bytes_per_code)" "$(stat_of "$in" start_codes)" \
    "$(stat_of "$in" slice_codes)" "$(stat_of "$in" pictures)" "$(stat_of "$in" gops)" "${same[$kind]}"
done
echo "  Syntax 2, dd and extract read the captioned streams: $(mib_of "$data/cc-dvd-$size_mib.m2v") and $(mib_of "$data/cc-dense-$size_mib.m2v") MiB"

echo
printf '%-36s | %-32s | %-32s |\n' "" "${kind_title[dvd]}" "${kind_title[dense]}"
printf '%-36s |' case
for kind in "${kinds[@]}"; do printf ' %7s %15s %8s |' "median" "min-max s" "peak RSS"; done
echo
row() {
  local case_name=$1 text=$2
  printf '%-36s |' "$text"
  for kind in "${kinds[@]}"; do
    local l="$case_name.$kind"
    printf ' %7s %15s %8s |' "${med[$l]}" "${lo[$l]}-${hi[$l]}" "$(kib_to_mib "${rss[$l]}")M"
  done
  echo
}
row s1 "tamrix in.m2v cap.bin out.m2v"
row s1g "tamrix -g layout.ga in cap out"
row s2 "tamrix -a x.ga cc.m2v"
row extract "tamrix-cc extract cc.m2v x.bin"
row cp "cp in.m2v out.m2v"
row dd "dd if=cc.m2v of=/dev/null bs=1M"
row ddcopy "dd if=in of=out bs=128K (info)"
row ffmpeg "ffmpeg -i in -c copy (info)"

if [[ $big == 1 ]]; then
  echo
  echo "5 GiB run, one round each (the page cache may not hold all of it):"
  for kind in "${kinds[@]}"; do
    printf '  %-10s %s MiB:' "${kind_title[$kind]}" "${big_size[$kind]}"
    for case_name in s1 s1g s2; do
      printf '  %s %ss %sM' "$case_name" "${med[$case_name.big.$kind]}" "$(kib_to_mib "${rss[$case_name.big.$kind]}")"
    done
    echo
  done
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# verdict VALUE OP LIMIT: PASS or MISS; "-" without a limit (a figure for information).
verdict() {
  [[ -n "$3" ]] || { echo "-"; return; }
  awk -v v="$1" -v op="$2" -v lim="$3" 'BEGIN {
    ok = (op == "<=") ? (v <= lim) : (v >= lim); print ok ? "PASS" : "MISS" }'
}
# cell VALUE OP LIMIT: one stream's column of the ratio table.
cell() { printf ' %7s %-7s %-4s |' "$1" "${3:+$2 $3}" "$(verdict "$1" "$2" "$3")"; }

echo
printf '%-36s | %-20s | %-20s |\n' ratio "${kind_title[dvd]}" "${kind_title[dense]}"
printf '%-36s |' ""
for kind in "${kinds[@]}"; do printf ' %7s %-7s %-4s |' value target ""; done
echo
# ratio_row TEXT A B OP LIMIT_DVD LIMIT_DENSE: med[A.kind] / med[B.kind].
ratio_row() {
  local text=$1 a=$2 b=$3 op=$4
  local -A limit=([dvd]=$5 [dense]=$6)
  printf '%-36s |' "$text"
  for kind in "${kinds[@]}"; do cell "$(ratio "${med[$a.$kind]}" "${med[$b.$kind]}")" "$op" "${limit[$kind]}"; done
  echo
}
ratio_row "Syntax 1 / cp" s1 cp "<=" 1.2 2.0
ratio_row "Syntax 2 / dd of=/dev/null" s2 dd "<=" 1.3 2.5
ratio_row "tamrix-cc extract / dd of=/dev/null" extract dd "<=" 1.5 ""
ratio_row "Syntax 1 -g / cp (info)" s1g cp "<=" "" ""
ratio_row "Syntax 1 / dd bs=128K copy (info)" s1 ddcopy "<=" "" ""
ratio_row "ffmpeg -c copy / Syntax 1" ffmpeg s1 ">=" 2 ""
# rss_row TEXT LABEL: peak RSS of LABEL.kind in MiB against 8 MiB.
rss_row() {
  printf '%-36s |' "$1"
  for kind in "${kinds[@]}"; do cell "$(kib_to_mib "${rss[$2.$kind]}")" "<=" 8; done
  echo
}
size_label="$size_mib MiB"
(( size_mib % 1024 == 0 )) && size_label="$((size_mib / 1024)) GiB"
rss_row "peak RSS Syntax 1, $size_label, MiB" s1
rss_row "peak RSS Syntax 1 -g, $size_label, MiB" s1g
rss_row "peak RSS Syntax 2, $size_label, MiB" s2
if [[ $big == 1 ]]; then
  rss_row "peak RSS Syntax 1, 5 GiB, MiB" s1.big
  rss_row "peak RSS Syntax 1 -g, 5 GiB, MiB" s1g.big
  rss_row "peak RSS Syntax 2, 5 GiB, MiB" s2.big
fi

cp_how="read/write"
if command -v strace >/dev/null; then
  in="$data/in-dvd-$size_mib.m2v"
  strace -f -e trace=copy_file_range -o "$data/strace.txt" cp "$in" "$out" 2>/dev/null || true
  grep -q copy_file_range "$data/strace.txt" 2>/dev/null && cp_how="copy_file_range (in-kernel copy, no user-space pass over the bytes)"
  rm -f "$out" "$data/strace.txt"
fi
echo "note: cp copies with $cp_how"

# --- optional micro-benchmarks ------------------------------------------------
if [[ $micro == 1 ]]; then
  echo
  echo "micro-benchmarks (Google Benchmark; per_code: time per start code of the bytes gone through):"
  TAMRIX_BENCH_DVD_STREAM="$data/in-dvd-$size_mib.m2v" TAMRIX_BENCH_DENSE_STREAM="$data/in-dense-$size_mib.m2v" \
    "$build/bench/tamrix_bench" --benchmark_min_time=0.3 2>&1
fi
rm -f "$results" "$data/rss.txt" "$data/stderr.txt"
