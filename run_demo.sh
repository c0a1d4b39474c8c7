#!/usr/bin/env bash
# Builds tamrix and tamrix-cc and runs the user's whole path on the demo
# files: the subtitles samples/demo.srt become a caption source file
# (out/demo.bin), which goes into the demo stream samples/demo.m2v
# (out/demo_CC.m2v); then the captions are read back out of it. As root on a
# fresh Debian machine it first installs what the build needs.
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake)
tools/install_packages.sh "${packages[@]}"

cmake -S . -B build
cmake --build build -j "$(nproc)" --target tamrix tamrix-cc

mkdir -p out
build/tamrix-cc from-srt samples/demo.srt out/demo.bin
build/tamrix samples/demo.m2v out/demo.bin out/demo_CC.m2v

echo
echo "Captioned stream: out/demo_CC.m2v"
echo "Its captions, as tamrix-cc reads them (build/tamrix-cc to-srt out/demo_CC.m2v -):"
echo
build/tamrix-cc to-srt out/demo_CC.m2v -
viewer='ffmpeg -v error -f lavfi -i "movie=out/demo_CC.m2v[out0+subcc]" -map 0:1 -f srt -'
if command -v ffmpeg >/dev/null; then
  echo "And as FFmpeg reads them ($viewer):"
  echo
  eval "$viewer"
fi
