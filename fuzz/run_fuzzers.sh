#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on), replays the saved inputs in
# fuzz/regressions/<target>/, then runs the targets side by side, one per
# processor, for a bounded time each, and prints what each did. Exits
# non-zero on any finding; the input that broke a target is kept in
# <build>/fuzz-artifacts/<target>/.
#
#   fuzz/run_fuzzers.sh [seconds-per-target] [target...]
#       starts from the committed seeds in fuzz/corpus/<target>/; new corpus
#       entries go to a temporary folder, never into the repository.
#   fuzz/run_fuzzers.sh --nightly seconds [target...]
#       every target at once for that long, starting from the seeds and from
#       a corpus folder outside the repository (TAMRIX_FUZZ_CORPUS_DIR,
#       default ~/.cache/tamrix-fuzz/corpus), into which the entries that add
#       coverage are merged at the end.
#
# Environment: TAMRIX_FUZZ_BUILD_DIR (default build-fuzz in the repository),
# TAMRIX_FUZZ_JOBS (build jobs, default: all processors), TAMRIX_FUZZ_PARALLEL
# (targets run at once, default: all processors).
# Run as root on a fresh Debian machine, it first installs what it needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

nightly=0
if [ "${1:-}" = --nightly ]; then
  nightly=1
  shift
  [ $# -gt 0 ] || { echo "--nightly needs the seconds to run" >&2; exit 2; }
fi
seconds=${1:-60}
shift || true
case $seconds in '' | *[!0-9]*) echo "seconds must be a whole number: $seconds" >&2; exit 2 ;; esac

all_targets=(frame_count analysis_scan mux read_analysis command_line scc subtitles line21
             program_stream)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
# The longest input of each target. A kilobyte of subtitles already holds
# more rows than a screen; longer files made the runs on them slower
# (fuzz/README.md, how the targets stay fast).
declare -A max_len=([frame_count]=16384 [analysis_scan]=16384 [mux]=8192
                    [read_analysis]=4096 [command_line]=2048 [scc]=4096 [subtitles]=1024
                    [line21]=1024 [program_stream]=4096)
for t in "${targets[@]}"; do
  [ -n "${max_len[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done

packages=(clang libclang-rt-dev cmake make)
"$root/tools/install_packages.sh" "${packages[@]}"

build=${TAMRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${TAMRIX_FUZZ_JOBS:-$(nproc)}
parallel=${TAMRIX_FUZZ_PARALLEL:-$(nproc)}
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMRIX_FUZZ=ON -DTAMRIX_TESTS=OFF -DTAMRIX_BENCH=OFF > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzzer}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if [ "$nightly" = 1 ]; then
  kept=${TAMRIX_FUZZ_CORPUS_DIR:-$HOME/.cache/tamrix-fuzz/corpus}
  case $kept/ in
    "$root"/*) echo "the corpus folder must be outside the repository" >&2; exit 2 ;;
  esac
fi

# One target: replay its regressions, fuzz, and leave a result line in
# $scratch/<target>.result (and, for a nightly run, merge into its corpus).
run_target() {
  local t=$1 binary=$build/fuzz/${1}_fuzzer artifacts=$build/fuzz-artifacts/$1
  local log=$scratch/$t.log status=0 new=$scratch/$t.new
  mkdir -p "$artifacts" "$new"
  local saved=("$here/regressions/$t"/*)
  if [ -e "${saved[0]}" ] && ! "$binary" "${saved[@]}" > "$log" 2>&1; then
    echo "$t regression" > "$scratch/$t.result"
    return
  fi
  local corpora=("$new" "$here/corpus/$t")
  if [ "$nightly" = 1 ]; then
    mkdir -p "$kept/$t"
    corpora+=("$kept/$t")
  fi
  local started=$SECONDS
  TIMEFORMAT='%U %S'
  # Corpus entries are picked by how fast they run as well as by what they
  # cover (-entropic_scale_per_exec_time: from a tenth to three times the
  # weight of an entry of average speed). Without it the slow ones (a stream
  # behind a mebibyte of filler, a cue of a hundred lines), which a growing
  # corpus gathers, take most of an hour's runs.
  { time "$binary" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=30 \
      -rss_limit_mb=2048 -dict="$here/tamrix.dict" -entropic_scale_per_exec_time=1 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "${corpora[@]}" > "$log" 2>&1; } \
    2> "$scratch/$t.time" || status=$?
  local wall=$((SECONDS - started))
  local user sys
  read -r user sys < "$scratch/$t.time"
  local added=0
  if [ "$nightly" = 1 ] && [ "$status" -eq 0 ]; then
    local before
    before=$(find "$kept/$t" -type f | wc -l)
    "$binary" -merge=1 -max_len="${max_len[$t]}" "$kept/$t" "$new" > "$scratch/$t.merge" 2>&1 ||
      status=$?
    added=$(($(find "$kept/$t" -type f | wc -l) - before))
  fi
  local execs cov ft corpus
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corpus=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  echo "$t ${execs:-0} $wall $user $sys ${cov:-?} ${ft:-?} ${corpus:-?} $added $status" \
    > "$scratch/$t.result"
}

mode="${seconds}s per target, up to $parallel at once"
[ "$nightly" = 0 ] || mode="nightly, ${seconds}s, corpus in $kept"
echo "== fuzzing ${targets[*]} ($mode)"
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=()
total_cpu=0
# Every target is held to 2,800 executions a second on one core: 10 million
# in the hour of a nightly run.
declare -A goal_rate=([frame_count]=2800 [analysis_scan]=2800 [mux]=2800 [read_analysis]=2800
                      [command_line]=2800 [scc]=2800 [subtitles]=2800 [line21]=2800
                      [program_stream]=2800)
printf '%-15s %12s %9s %9s %8s %6s %7s %7s %6s  %s\n' target execs 'execs/s' goal 'CPU s' cov ft \
  corpus merged result
for t in "${targets[@]}"; do
  read -r _ execs wall user sys cov ft corpus added status < "$scratch/$t.result" ||
    { failed+=("$t"); continue; }
  if [ "$execs" = regression ]; then
    tail -n 40 "$scratch/$t.log" >&2
    echo "$t: a saved regression input fails" >&2
    printf '%-15s %12s\n' "$t" 'regression input fails'
    failed+=("$t")
    continue
  fi
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')
  rate=$(awk -v e="$execs" -v w="$wall" 'BEGIN { printf "%d", (w > 0 ? e / w : 0) }')
  result=ok
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$scratch/$t.log" >&2
    echo "$t: FINDING (status $status); inputs kept in $build/fuzz-artifacts/$t" >&2
    result="FINDING (status $status)"
    failed+=("$t")
  fi
  [ "$nightly" = 1 ] || added=-
  goal=-
  if [ -n "${goal_rate[$t]:-}" ]; then
    goal=">=${goal_rate[$t]}"
    [ "$rate" -ge "${goal_rate[$t]}" ] || goal="$goal!"
  fi
  printf '%-15s %12s %9s %9s %8s %6s %7s %7s %6s  %s\n' "$t" "$execs" "$rate" "$goal" "$cpu" \
    "$cov" "$ft" "$corpus" "$added" "$result"
done
echo "total CPU ${total_cpu}s"
echo "goal: the executions a second a target must reach on one core; ! marks a miss, which" \
  "a machine busy with other work can cause, and fails nothing"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
echo "no findings"
