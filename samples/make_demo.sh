#!/usr/bin/env bash
# Remakes the demo files: demo.m2v (8 s of FFmpeg's test pattern, MPEG-2,
# 720x480 at 29.97 fps, GOPs of 15 with two B-pictures between references)
# and demo.bin (demo.txt encoded by caption_maker, one caption pair per
# picture). Needs ffmpeg, ffprobe and caption_maker, from ../build/tools or
# named by CAPTION_MAKER.
set -euo pipefail
cd "$(dirname "$0")"

ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=8 \
  -c:v mpeg2video -g 15 -bf 2 -sc_threshold 1000000000 -q:v 12 -f mpeg2video demo.m2v

pictures=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 demo.m2v | wc -l)
"${CAPTION_MAKER:-../build/tools/caption_maker}" demo.txt "$pictures" demo.bin
echo "demo.m2v: $pictures pictures; demo.bin: $((4 + 2 * pictures)) bytes"
