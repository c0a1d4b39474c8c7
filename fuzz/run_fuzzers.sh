#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time, starting
# from the committed seeds in fuzz/corpus/<target>/ after replaying any saved
# inputs in fuzz/regressions/<target>/. New corpus entries go to a temporary
# folder, never into the repository; an input that breaks a target is kept in
# <build>/fuzz-artifacts/<target>/. Exits non-zero on any finding.
#
#   fuzz/run_fuzzers.sh [seconds-per-target] [target...]
#
# Environment: TAMRIX_FUZZ_BUILD_DIR (default build-fuzz in the repository),
# TAMRIX_FUZZ_JOBS (build jobs, default: all processors).
# Run as root on a fresh Debian machine, it first installs what it needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${1:-60}
shift || true
case $seconds in '' | *[!0-9]*) echo "seconds must be a whole number: $seconds" >&2; exit 2 ;; esac

all_targets=(frame_count analysis_scan mux read_analysis command_line)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
declare -A max_len=([frame_count]=16384 [analysis_scan]=16384 [mux]=16384
                    [read_analysis]=4096 [command_line]=2048)
for t in "${targets[@]}"; do
  [ -n "${max_len[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
done

packages=(clang libclang-rt-dev cmake make)
"$root/tools/install_packages.sh" "${packages[@]}"

build=${TAMRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${TAMRIX_FUZZ_JOBS:-$(nproc)}
mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMRIX_FUZZ=ON -DTAMRIX_TESTS=OFF -DTAMRIX_BENCH=OFF > "$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzzer}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

failed=()
summary=()
total_cpu=0
for t in "${targets[@]}"; do
  binary=$build/fuzz/${t}_fuzzer
  artifacts=$build/fuzz-artifacts/$t
  mkdir -p "$artifacts" "$scratch/$t"
  log=$scratch/$t.log

  saved=("$here/regressions/$t"/*)
  if [ -e "${saved[0]}" ]; then
    if ! "$binary" "${saved[@]}" > "$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "$t: a saved regression input fails" >&2
      failed+=("$t")
      continue
    fi
  fi

  echo "== $t: ${seconds}s"
  TIMEFORMAT='%U %S'
  status=0
  { time "$binary" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=30 \
      -rss_limit_mb=2048 -dict="$here/tamrix.dict" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$scratch/$t" "$here/corpus/$t" > "$log" 2>&1; } \
    2> "$scratch/$t.time" || status=$?
  read -r user sys < "$scratch/$t.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  summary+=("$(printf '%-14s %12s execs %8ss CPU  %s  status %d' "$t" "${execs:-?}" "$cpu" "$cov" "$status")")
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "$t: FINDING (status $status); inputs kept in $artifacts" >&2
    failed+=("$t")
  fi
done

echo "== fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
echo "total CPU ${total_cpu}s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]}" >&2
  exit 1
fi
echo "no findings"
