#!/usr/bin/env bash
# Builds tamrix and tamrix-cc and runs every test: a release build (and its
# installed tree and Debian package), then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the unit and
# end-to-end tests (the big files aside) under ThreadSanitizer. As root on a fresh
# Debian machine it first installs what the build and the tests need.
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake make googletest libgtest-dev libbenchmark-dev ffmpeg mediainfo mjpegtools
          dvdauthor clang libclang-rt-dev time python3 man-db bash-completion lintian dpkg-dev)
tools/install_packages.sh "${packages[@]}"

jobs=$(nproc)
# The benchmarks are built too (not run), so that they keep up with the code.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAMRIX_TESTS=ON -DTAMRIX_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
tests/install/installed_tree_test.sh build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTAMRIX_SANITIZE=ON -DTAMRIX_TESTS=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTAMRIX_THREAD_SANITIZE=ON -DTAMRIX_TESTS=ON
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -LE 'big|interop'
