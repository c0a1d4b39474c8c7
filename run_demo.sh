#!/usr/bin/env bash
# Builds tamrix and inserts the demo captions (samples/demo.bin) into the demo
# stream (samples/demo.m2v); the output is out/demo_CC.m2v. As root on a fresh
# Debian machine it first installs what the build needs.
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake googletest libgtest-dev)
tools/install_packages.sh "${packages[@]}"

cmake -S . -B build
cmake --build build -j "$(nproc)" --target tamrix

mkdir -p out
build/tamrix samples/demo.m2v samples/demo.bin out/demo_CC.m2v

viewer='ffmpeg -v error -f lavfi -i "movie=out/demo_CC.m2v[out0+subcc]" -map 0:1 -f srt -'
echo
echo "Captioned stream: out/demo_CC.m2v"
echo "Its captions, as FFmpeg reads them:"
echo "    $viewer"
if command -v ffmpeg >/dev/null; then
  echo
  eval "$viewer"
fi
