#!/usr/bin/env bash
# Remakes the demo files: demo.m2v (8 s of FFmpeg's test pattern, MPEG-2,
# 720x480 at 29.97 fps, GOPs of 15 with two B-pictures between references)
# and demo.bin (demo.srt as pop-on captions for CC1). Needs ffmpeg and
# tamrix-cc, from ../build or named by TAMRIX_CC.
set -euo pipefail
cd "$(dirname "$0")"

ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=8 \
  -c:v mpeg2video -g 15 -bf 2 -sc_threshold 1000000000 -q:v 12 -f mpeg2video demo.m2v
"${TAMRIX_CC:-../build/tamrix-cc}" from-srt demo.srt demo.bin
echo "demo.m2v and demo.bin made"
