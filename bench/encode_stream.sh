#!/usr/bin/env bash
# Encodes one of the two benchmark streams with FFmpeg: 720x480 MPEG-2 at
# 29.97 pictures a second, GOPs of 15 pictures, two B pictures between
# references, as a DVD carries them. Both run_bench.sh and the
# micro-benchmarks take their streams from here, so that both measure the same.
#
# Usage: bench/encode_stream.sh dvd|dense SECONDS OUTPUT   (OUTPUT - is stdout)
#
#   dvd    about 6 Mbit/s and 700 bytes between start codes. The noise keeps
#          the encoder at its bit rate, as film grain does (without it the
#          quantizer bottoms out well below the rate asked for). -ps starts a
#          new slice once one passes 1400 bytes, which splits the long rows of
#          the I pictures in two; every row still begins a slice.
#   dense  about 0.8 Mbit/s and 100 bytes between start codes: the plain test
#          picture, which the encoder codes with the least it may, one slice
#          per macroblock row. Cartoons and still titles look like this.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 dvd|dense SECONDS OUTPUT" >&2
  exit 2
fi
kind=$1 seconds=$2 output=$3
picture="testsrc=size=720x480:rate=30000/1001"
case "$kind" in
  dvd) source="$picture,noise=alls=16:allf=t"; rate=(-b:v 6M -ps 1400) ;;
  dense) source="$picture"; rate=(-b:v 1M) ;;
  *) echo "$0: unknown stream kind: $kind (dvd or dense)" >&2; exit 2 ;;
esac
exec ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -t "$seconds" \
  -c:v mpeg2video "${rate[@]}" -maxrate 9.8M -bufsize 1835k -g 15 -bf 2 -f mpeg2video "$output"
