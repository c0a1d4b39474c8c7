#!/usr/bin/env bash
# Throughput and memory of tamrix against the tools a user would compare it
# with, on a stream of about 1 GiB read from the page cache:
#
#   tamrix Syntax 1 without -g   against  cp of the same file   (target <= 1.3x)
#   tamrix Syntax 2              against  dd of=/dev/null bs=1M (target <= 3x)
#   tamrix-cc extract            against  dd of=/dev/null bs=1M (target <= 1.5x)
#   ffmpeg -c copy               against  tamrix Syntax 1       (target >= 2x slower)
#   peak RSS of every tamrix run                                (target < 8 MiB)
#
# Usage: bench/run_bench.sh [options]
#   --rounds N         rounds per case (default 5); the median is reported
#   --ffmpeg-rounds N  rounds of the ffmpeg case (default 3; it is the slow one)
#   --size-mib N       size of the test stream (default 1024)
#   --plain            plain testsrc picture (small frames, start codes every
#                      ~100 bytes) instead of the default noisy one (~5 Mbit/s,
#                      DVD-like frame sizes)
#   --big              also a 5 GiB run of the tamrix cases, for peak RSS
#   --micro            also build and run the Google Benchmark micro-benchmarks
#   --build DIR        build directory (default: build-bench in the repository)
#   --data DIR         where the streams and outputs go (default: DIR/data of
#                      the build directory); outputs are written there, so it
#                      must be a real filesystem, not tmpfs, to be meaningful
#   --keep             keep the generated streams (they are reused next time)
#
# Every case reads files that were just read (warm page cache) and writes its
# output, if any, into the data folder; outputs are removed and the disk is
# synced between rounds, outside the timed span. The cases are interleaved
# round by round so that drift in the machine's load hits all of them alike.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=5
ffmpeg_rounds=3
size_mib=1024
plain=0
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
    --plain) plain=1; shift ;;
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

# --- build -----------------------------------------------------------------
bench_flag=OFF
[[ $micro == 1 ]] && bench_flag=ON
log "== building tamrix (Release) in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAMRIX_TESTS=OFF \
  -DTAMRIX_BENCH=$bench_flag >/dev/null
targets=(--target tamrix tamrix-cc)
[[ $micro == 1 ]] && targets+=(tamrix_bench)
cmake --build "$build" -j4 "${targets[@]}" >/dev/null
tamrix="$build/tamrix"
tamrix_cc="$build/tamrix-cc"

# --- streams ---------------------------------------------------------------
mkdir -p "$data"
data=$(cd "$data" && pwd)
if [[ $plain == 1 ]]; then
  picture="testsrc=size=720x480:rate=30000/1001"
  kind=plain
else
  # Noise keeps the encoder near its bit rate, as with film content.
  picture="testsrc=size=720x480:rate=30000/1001,noise=alls=12:allf=t"
  kind=noisy
fi
base="$data/base-$kind.m2v"
seconds=60
frames_per_base=$((seconds * 30000 / 1001))

cleanup() {
  rm -f "$data"/out-*.m2v "$data"/x-*.ga "$data"/x-*.bin
  if [[ $keep == 0 ]]; then
    rm -f "$data"/in-*.m2v "$data"/cc-*.m2v "$data"/cap-*.bin "$data"/layout-*.ga "$data"/base-*.m2v
    rmdir "$data" 2>/dev/null || true
  fi
}
trap cleanup EXIT

if [[ ! -s "$base" ]]; then
  log "== encoding a ${seconds} s MPEG-2 stream ($kind picture)"
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$picture" -t $seconds \
    -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -f mpeg2video "$base"
fi

# A concatenation of elementary streams is itself a valid elementary stream.
# make_stream NAME MIB: NAME holds whole copies of the base, about MIB MiB.
make_stream() {
  local name=$1 mib=$2
  local base_size copies
  base_size=$(stat -c %s "$base")
  copies=$(( (mib * 1048576 + base_size / 2) / base_size ))
  (( copies >= 1 )) || copies=1
  local want=$((copies * base_size))
  if [[ ! -f "$name" || $(stat -c %s "$name") != "$want" ]]; then
    log "== making $(basename "$name"): $copies copies of the base stream"
    : > "$name"
    for ((i = 0; i < copies; i++)); do cat "$base" >> "$name"; done
  fi
  echo "$copies"
}

# Caption source: a 4-byte header, then a caption pair for every picture.
make_captions() {
  local name=$1 pictures=$2
  { printf 'CC\0\0'; head -c $((2 * pictures)) < <(yes 'TAMRIX BENCH CAPTIONS '); } > "$name"
}

# --- measurement -------------------------------------------------------------
# run_case LABEL OUTPUT CMD...: runs CMD once with OUTPUT removed first and the
# disk synced, and appends "LABEL seconds rss_kib" to $results.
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

# --- main run ----------------------------------------------------------------
in="$data/in-$size_mib.m2v"
cc="$data/cc-$size_mib.m2v"
cap="$data/cap-$size_mib.bin"
ga="$data/layout-$size_mib.ga"
copies=$(make_stream "$in" "$size_mib")
pictures=$((copies * frames_per_base))
make_captions "$cap" "$pictures"
log "== captioning it once (Syntax 1) and analysing the result (Syntax 2)"
"$tamrix" "$in" "$cap" "$cc" >/dev/null
"$tamrix" -a "$ga" "$cc" >/dev/null
gops=$(( $(head -n 1 "$ga") + 1 ))
sync

log "== warming the page cache"
warm "$in" "$cc" "$cap" "$ga" "$tamrix" "$tamrix_cc" "$(command -v ffmpeg)"

: > "$results"
out="$data/out-bench.m2v"
xga="$data/x-bench.ga"
xbin="$data/x-bench.bin"
log "== $rounds rounds (ffmpeg: $ffmpeg_rounds), cases interleaved"
# one_case N: the N-th case of a round.
one_case() {
  case $1 in
    0) run_case s1 "$out" "$tamrix" "$in" "$cap" "$out" ;;
    1) run_case s1g "$out" "$tamrix" -g "$ga" "$in" "$cap" "$out" ;;
    2) run_case s2 "$xga" "$tamrix" -a "$xga" "$cc" ;;
    3) run_case cp "$out" cp "$in" "$out" ;;
    4) run_case dd "" dd if="$cc" of=/dev/null bs=1M ;;
    5) run_case extract "$xbin" "$tamrix_cc" extract "$cc" "$xbin" ;;
  esac
}
cases=6
for ((r = 1; r <= rounds; r++)); do
  log "   round $r"
  # Each round starts at another case, so that none always comes first.
  for ((i = 0; i < cases; i++)); do one_case $(((i + r - 1) % cases)); done
done
# Programs that write in small pieces leave the page cache fragmented, and
# the next big writer pays for it (up to twice the time here); so they run
# after the rounds above, not between them.
log "   small-write baselines"
run_case dd32k "$out" dd if="$in" of="$out" bs=32K
for ((r = 1; r <= ffmpeg_rounds; r++)); do
  run_case ffmpeg "$out" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$in" -c copy -f mpeg2video "$out"
done

# Syntax 1 with and without -g must give the same bytes on this stream (the
# layout file was read from a stream captioned by picture counting).
"$tamrix" "$in" "$cap" "$data/out-a.m2v" >/dev/null
"$tamrix" -g "$ga" "$in" "$cap" "$data/out-b.m2v" >/dev/null
same="identical"
cmp -s "$data/out-a.m2v" "$data/out-b.m2v" || same="DIFFERENT"
rm -f "$data/out-a.m2v" "$data/out-b.m2v"

declare -A med lo hi rss
for label in s1 s1g s2 extract cp dd dd32k ffmpeg; do
  read -r med[$label] lo[$label] hi[$label] rss[$label] < <(median_of $label)
done

in_mib=$(mib_of "$in")
cc_mib=$(mib_of "$cc")
echo
echo "tamrix benchmark: $in_mib MiB stream ($kind picture, $copies x ${seconds} s, $pictures pictures, $gops GOPs)"
echo "captioned stream for Syntax 2: $cc_mib MiB; data folder: $data ($(df -T "$data" | awk 'NR == 2 { print $2 }'))"
echo "machine: $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), kernel $(uname -r)"
echo "median of $rounds rounds (ffmpeg: $ffmpeg_rounds), warm page cache; -g and no -g outputs $same"
echo
printf '%-40s %9s %9s %9s %10s %10s\n' case "median s" "min s" "max s" "MiB/s" "peak RSS"
row() {
  local label=$1 text=$2 mib=$3
  local speed="-"
  [[ ${med[$label]} != "-" ]] && speed=$(awk -v m="$mib" -v t="${med[$label]}" 'BEGIN { printf "%.0f", m / t }')
  printf '%-40s %9s %9s %9s %10s %7.1f MiB\n' "$text" "${med[$label]}" "${lo[$label]}" "${hi[$label]}" \
    "$speed" "$(awk -v k="${rss[$label]}" 'BEGIN { print k / 1024 }')"
}
row s1 "tamrix in.m2v cap.bin out.m2v" "$in_mib"
row s1g "tamrix -g layout.ga in.m2v cap.bin out" "$in_mib"
row s2 "tamrix -a x.ga cc.m2v" "$cc_mib"
row extract "tamrix-cc extract cc.m2v x.bin" "$cc_mib"
row cp "cp in.m2v out.m2v" "$in_mib"
row dd "dd if=cc.m2v of=/dev/null bs=1M" "$cc_mib"
row dd32k "dd if=in.m2v of=out.m2v bs=32K (info)" "$in_mib"
row ffmpeg "ffmpeg -i in.m2v -c copy -f mpeg2video" "$in_mib"

verdict() { awk -v v="$1" -v lim="$2" -v op="$3" 'BEGIN {
  ok = (op == "<=") ? (v <= lim) : (op == ">=") ? (v >= lim) : (v < lim); print ok ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak_kib=0
for label in s1 s1g s2 extract; do (( rss[$label] > peak_kib )) && peak_kib=${rss[$label]}; done
peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')

echo
printf '%-46s %8s  %-8s %s\n' ratio value target verdict
r1=$(ratio "${med[s1]}" "${med[cp]}")
printf '%-46s %8s  %-8s %s\n' "Syntax 1 (no -g) / cp" "$r1" "<= 1.3" "$(verdict "$r1" 1.3 "<=")"
r1g=$(ratio "${med[s1g]}" "${med[cp]}")
printf '%-46s %8s  %-8s %s\n' "Syntax 1 (-g) / cp (info)" "$r1g" "" ""
r1d=$(ratio "${med[s1]}" "${med[dd32k]}")
printf '%-46s %8s  %-8s %s\n' "Syntax 1 (no -g) / dd bs=32K copy (info)" "$r1d" "" ""
r2=$(ratio "${med[s2]}" "${med[dd]}")
printf '%-46s %8s  %-8s %s\n' "Syntax 2 / dd of=/dev/null" "$r2" "<= 3" "$(verdict "$r2" 3 "<=")"
rx=$(ratio "${med[extract]}" "${med[dd]}")
printf '%-46s %8s  %-8s %s\n' "tamrix-cc extract / dd of=/dev/null" "$rx" "<= 1.5" "$(verdict "$rx" 1.5 "<=")"
rf=$(ratio "${med[ffmpeg]}" "${med[s1]}")
printf '%-46s %8s  %-8s %s\n' "ffmpeg copy / Syntax 1 (no -g)" "$rf" ">= 2" "$(verdict "$rf" 2 ">=")"
rfg=$(ratio "${med[ffmpeg]}" "${med[s1g]}")
printf '%-46s %8s  %-8s %s\n' "ffmpeg copy / Syntax 1 (-g) (info)" "$rfg" "" ""
printf '%-46s %8s  %-8s %s\n' "tamrix and tamrix-cc peak RSS, MiB" "$peak_mib" "< 8" "$(verdict "$peak_mib" 8 "<")"
cp_how="read/write"
if command -v strace >/dev/null; then
  strace -f -e trace=copy_file_range -o "$data/strace.txt" cp "$cc" "$out" 2>/dev/null || true
  grep -q copy_file_range "$data/strace.txt" 2>/dev/null && cp_how="copy_file_range (in-kernel copy, no user-space pass over the bytes)"
  rm -f "$out" "$data/strace.txt"
fi
echo "note: cp copies with $cp_how"

# --- optional 5 GiB run: the same peak RSS ------------------------------------
if [[ $big == 1 ]]; then
  big_mib=5120
  bin="$data/in-$big_mib.m2v"
  bcc="$data/cc-$big_mib.m2v"
  bcap="$data/cap-$big_mib.bin"
  bga="$data/layout-$big_mib.ga"
  bcopies=$(make_stream "$bin" $big_mib)
  make_captions "$bcap" $((bcopies * frames_per_base))
  log "== 5 GiB run (one round each)"
  : > "$results"
  run_case big_s1 "" "$tamrix" "$bin" "$bcap" "$bcc"
  run_case big_s2 "$data/x-big.ga" "$tamrix" -a "$data/x-big.ga" "$bcc"
  "$tamrix" -a "$bga" "$bcc" >/dev/null
  run_case big_s1g "$data/out-big.m2v" "$tamrix" -g "$bga" "$bin" "$bcap" "$data/out-big.m2v"
  echo
  echo "5 GiB run: $(mib_of "$bin") MiB stream, one round each (page cache may not hold it all)"
  printf '%-40s %9s %10s\n' case "s" "peak RSS"
  for label in big_s1 big_s1g big_s2; do
    read -r m _ _ k < <(median_of $label)
    printf '%-40s %9s %7.1f MiB\n' "$label" "$m" "$(awk -v k="$k" 'BEGIN { print k / 1024 }')"
  done
  rm -f "$bcc"
fi

# --- optional micro-benchmarks ------------------------------------------------
if [[ $micro == 1 ]]; then
  echo
  echo "micro-benchmarks (Google Benchmark):"
  TAMRIX_BENCH_STREAM="$in" "$build/bench/tamrix_bench" --benchmark_min_time=0.3
fi
rm -f "$results" "$data/rss.txt" "$data/stderr.txt"
