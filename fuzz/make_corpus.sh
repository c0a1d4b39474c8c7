#!/usr/bin/env bash
# Rebuilds the seed corpora under fuzz/corpus/ from small FFmpeg streams and
# hand-made edge cases. Needs ffmpeg and a built tamrix (to caption the
# streams for the analysis seeds): fuzz/make_corpus.sh [path/to/tamrix]
# The corpora are committed; this script only documents and repeats how they
# were made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tamrix=${1:-$here/../build/tamrix}
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# bytes "00 00 01 b8" writes those bytes to standard output.
bytes() { local h; for h in $1; do printf "\\x$h"; done; }

for t in frame_count analysis_scan mux read_analysis command_line; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done

# Real streams: 10 pictures of 64x64, GOPs of 4 with two B pictures.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x64:rate=25 -frames:v 10 \
  -c:v mpeg2video -g 4 -bf 2 -f mpeg2video "$work/m2.m2v"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x64:rate=25 -frames:v 10 \
  -c:v mpeg1video -g 4 -bf 2 -f mpeg1video "$work/m1.m1v"
head -c 3000 "$work/m2.m2v" > "$work/m2_cut.m2v"
{ bytes "00 00 00 00"; for _ in $(seq 12); do bytes "94 20 c1 c2"; done; } > "$work/cap.bin"
"$tamrix" "$work/m2.m2v" "$work/cap.bin" "$work/m2_cc.m2v" > /dev/null
"$tamrix" "$work/m1.m1v" "$work/cap.bin" "$work/m1_cc.m1v" > /dev/null
"$tamrix" -a "$work/m2.ga" "$work/m2_cc.m2v" > /dev/null

# Hand-made edge streams.
gop="00 00 01 b8 00 08 00 40"
pic="00 00 01 00 00 0f ff f8"
slice="00 00 01 01 12 34 56 78"
record="00 00 01 b2 43 43 01 f8 82 ff 94 20 fe 80 80"
declare -A edge=(
  [two_gops]="$gop $pic $slice $pic $slice $gop $pic $slice"
  [gop_without_picture]="$gop $gop $pic $slice"
  [end_code_in_middle]="$gop $pic 00 00 01 b9 $gop $pic"
  [sequence_end_then_more]="$gop $pic 00 00 01 b7 $gop $pic $slice"
  [ends_with_prefix]="$gop $pic 00 00 01"
  [ends_two_after_code]="$gop $pic 00 00 01 01 ab cd"
  [ends_after_gop_header]="$gop"
  [close_start_codes]="00 00 01 b8 aa 00 00 01 00 bb 00 00 01 b8 00 00 01 00"
  [zero_stuffing]="$gop 00 00 00 00 00 00 01 00 11 22 33 44"
  [picture_before_gop]="$pic $gop $pic $slice"
  [captioned]="$gop $record $pic $slice $gop 00 00 01 b2 43 43 01 f8 1f fe 80 80 $pic"
  [short_user_data]="$gop 00 00 01 b2 00 00 01 b8 11 22 33 44 $pic"
  [tiny]="00 00 01"
)
for name in "${!edge[@]}"; do bytes "${edge[$name]}" > "$work/edge_$name"; done

# Stream targets: flags, back, fill, max_read, stream.
stream_seed() {  # target name flags back fill max_read file
  { bytes "$3 $4 $5 $6"; cat "$7"; } > "$corpus/$1/$2"
}
for t in frame_count analysis_scan; do
  stream_seed $t m2 00 00 00 00 "$work/m2.m2v"
  stream_seed $t m1 00 00 00 00 "$work/m1.m1v"
  stream_seed $t m2_cut_short_reads 00 00 00 07 "$work/m2_cut.m2v"
  stream_seed $t m2_cut_across_chunk_ff 01 40 ff 00 "$work/m2_cut.m2v"
  stream_seed $t m2_cut_across_chunk_00 01 05 00 00 "$work/m2_cut.m2v"
  stream_seed $t m2_captioned 00 00 00 00 "$work/m2_cc.m2v"
  stream_seed $t m1_captioned_across_chunk 01 90 ff 00 "$work/m1_cc.m1v"
  for f in "$work"/edge_*; do stream_seed $t "$(basename "$f")" 00 00 00 00 "$f"; done
done

# Mux: flags, table_len, table, cap_len (2 bytes), caption file, fault
# (3 bytes), back, fill, max_read, stream.
mux_seed() {  # name flags "table" capfile "fault" "back fill max" stream
  local table_len cap_len
  table_len=$(printf '%02x' $(($(wc -w <<< "$3"))))
  cap_len=$(printf '%04x' "$(wc -c < "$4")")
  { bytes "$2 $table_len $3 ${cap_len:0:2} ${cap_len:2:2}"; cat "$4"; bytes "$5 $6"; cat "$7"; } \
    > "$corpus/mux/$1"
}
bytes "00 00 00 00 94 20 94" > "$work/cap_odd.bin"
: > "$work/cap_empty.bin"
mux_seed m2_frame_counts 00 "04 03 03" "$work/cap.bin" "00 00 00" "00 00 00" "$work/m2.m2v"
mux_seed m1_frame_counts 00 "04 03 03" "$work/cap.bin" "00 00 00" "00 00 00" "$work/m1.m1v"
mux_seed m2_analysis 02 "9e 00 1f 9f" "$work/cap.bin" "00 00 00" "00 00 00" "$work/m2.m2v"
mux_seed m2_cut_across_chunk 03 "88 86 86" "$work/cap.bin" "00 00 00" "30 00 00" "$work/m2_cut.m2v"
mux_seed m2_big_gop_counts 00 "40 ff 3f" "$work/cap_odd.bin" "00 00 00" "00 00 05" "$work/m2.m2v"
mux_seed m2_no_pairs_attributes 02 "01 80 81" "$work/cap_empty.bin" "00 00 00" "00 00 00" "$work/m2_cut.m2v"
mux_seed m2_captioned_again 02 "fe 82 83" "$work/cap_odd.bin" "00 00 00" "00 00 00" "$work/m2_cc.m2v"
mux_seed fault_read 04 "04 03 03" "$work/cap.bin" "00 01 00" "00 00 00" "$work/m2_cut.m2v"
mux_seed fault_short_write 04 "04 03 03" "$work/cap.bin" "01 00 10" "00 00 00" "$work/m2.m2v"
mux_seed fault_commit 06 "9e" "$work/cap.bin" "02 00 00" "00 00 00" "$work/m2_cut.m2v"
mux_seed fault_caption_missing 04 "04" "$work/cap.bin" "03 00 00" "00 00 00" "$work/edge_two_gops"
mux_seed fault_output_uncreatable 04 "04" "$work/cap.bin" "05 00 00" "00 00 00" "$work/edge_two_gops"
for f in "$work"/edge_*; do
  mux_seed "$(basename "$f")_frames" 00 "02 01 40" "$work/cap_odd.bin" "00 00 00" "00 00 00" "$f"
  mux_seed "$(basename "$f")_analysis" 02 "9f 1f 00" "$work/cap.bin" "00 00 00" "00 00 00" "$f"
done

# GOP analysis files: setup (bit 7 unopenable, low bits prefilled entries),
# max_read, text.
ga_seed() { { bytes "$2 $3"; printf '%b' "$4"; } > "$corpus/read_analysis/$1"; }
{ bytes "00 00"; cat "$work/m2.ga"; } > "$corpus/read_analysis/m2_ga"
ga_seed three_gops 00 00 '2\n158\n0\n31\n'
ga_seed no_gops 00 00 '-1\n'
ga_seed crlf 00 03 '1\r\n130\r\n-1\r\n'
ga_seed fewer_lines_than_announced 05 00 '4\n158\n'
ga_seed more_lines_than_announced 00 00 '0\n158\n31\n42\n'
ga_seed saturated 00 00 '99999999999999\n300\n-99999999999\n'
ga_seed blanks_and_letters 00 00 ' \t+3\n  12abc\nxyz\n\n7'
ga_seed no_line_end 02 00 '1\n5\n6'
ga_seed unopenable 83 00 '1\n5\n6\n'
ga_seed empty 04 00 ''
{ bytes "00 00"; printf '3'; printf '%0300d' 7; printf '\n1\n2\n'; } > "$corpus/read_analysis/long_line"

# Command lines: arguments split at 00, then 00 00 and the content of z.*.
cl_seed() { { printf '%b' "$2"; } > "$corpus/command_line/$1"; }
cl_seed insertion 'v.m2v\0c.bin'
cl_seed insertion_bin_first 'c.bin\0v.m2v\0out.m2v'
cl_seed insertion_with_analysis '-g\0g.ga\0v.m2v\0c.bin\0o.m2v'
cl_seed analysis '-a\0out.ga\0v.m2v'
cl_seed analysis_last 'u.m2v\0-a\0out.ga'
cl_seed too_few_for_analysis '-a\0out.ga'
cl_seed g_last '-a\0out.ga\0-g'
cl_seed g_alone '-g\0g.ga'
cl_seed one_input 'v.m2v'
cl_seed no_bin 'v.m2v\0u.m2v'
cl_seed output_is_input 'v.m2v\0c.bin\0V.m2v'
cl_seed analysis_over_input '-a\0V.m2v\0v.m2v'
cl_seed tilde '~\0v.m2v\0~\0./c.bin'
cl_seed user_data 'u.m2v\0c.bin'
cl_seed empty_video 'e.m2v\0c.bin'
cl_seed unopenable_video 'd.m2v\0c.bin\0x.m2v'
cl_seed uncreatable_output 'v.m2v\0c.bin\0ro.m2v'
cl_seed missing_analysis_file '-g\0none.ga\0v.m2v\0c.bin'
cl_seed two_bins 'c.bin\0z.bin'
cl_seed no_dot_name 'v\0c.bin'
{ printf '%b' '-g\0z.ga\0z.m2v\0c.bin\0\0'; cat "$work/m2_cut.m2v"; } > "$corpus/command_line/fuzzed_stream"
{ printf '%b' '-a\0o.ga\0z.m2v\0\0'; cat "$work/edge_captioned"; } > "$corpus/command_line/fuzzed_analysis"
{ printf '%b' '-g\0z.ga\0v.m2v\0c.bin\0\0'; printf '0\n31\n'; } > "$corpus/command_line/fuzzed_ga"

du -sh "$corpus"
