#!/usr/bin/env bash
# Rebuilds the seed corpora under fuzz/corpus/ from small FFmpeg streams,
# the test fixtures and hand-made edge cases. Needs ffmpeg and a built tamrix
# (to caption the streams for the analysis seeds): fuzz/make_corpus.sh
# [path/to/tamrix]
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

for t in frame_count analysis_scan mux read_analysis command_line scc subtitles line21 \
         program_stream; do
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

# Stream targets: flags, back, fill, max_read, stream. Behind filler (flag
# 01) a stream starts just before the end of the first fuzzing-size chunk;
# one seed of each kind of boundary (filler 00 or FF, a record across it)
# reads in full-size chunks (flag 80) behind a mebibyte of filler.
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
  stream_seed $t m2_cut_across_chunk_ff_full_size 81 40 ff 00 "$work/m2_cut.m2v"
  stream_seed $t m2_cut_across_chunk_00_full_size 81 05 00 00 "$work/m2_cut.m2v"
  stream_seed $t m1_captioned_across_chunk_full_size 81 90 ff 00 "$work/m1_cc.m1v"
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
mux_seed m2_cut_across_chunk_full_size 83 "88 86 86" "$work/cap.bin" "00 00 00" "30 00 00" \
  "$work/m2_cut.m2v"
# A short write past the first output block: only a full-size stream has one.
mux_seed fault_short_write_later_block_full_size 85 "04 03 03" "$work/cap.bin" "01 05 10" "30 00 00" \
  "$work/m2.m2v"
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

# SCC: mode (bit 0 pairs, bit 1 drop-frame), start (3 bytes), text or pairs.
# text_seed folder name "head bytes" text...: the pieces of text are joined.
text_seed() {
  local folder=$1 name=$2 head=$3
  shift 3
  { bytes "$head"; printf '%b' "$@"; } > "$corpus/$folder/$name"
}
scc_seed() { text_seed scc "$@"; }
scc_seed pop_on "00 00 00 10" 'Scenarist_SCC V1.0\n\n00:00:01:00\t9420 9420 94ae 94ae 9452 9452 ' \
  '97a1 97a1 c845 4c4c 4f80 942f 942f\n\n00:00:03;00\t942c 942c\n'
scc_seed drop_frame_crlf_overlap "02 00 00 05" 'Scenarist_SCC V1.0\r\n\r\n00:59:59;29\t9425 9425 ' \
  '94ad 94ad 9470 9470 d9e5 73a1\r\n00:59:59;29 942c\n'
scc_seed bad_word "00 00 00 00" 'Scenarist_SCC V1.0\n\n01:00:00:00\t9420 zz20\n'
bytes "01 01 07 2c 80 80 94 20 94 20 80 80 c1 c2 80 80 80 80 94 2f" > "$corpus/scc/pairs_with_gaps"
bytes "03 27 7a 00 94 20 94 20 c1 c2" > "$corpus/scc/pairs_near_the_end_of_a_day"

# Subtitles: mode (bit 0 WebVTT, bit 1 channel 2), the file.
sub_seed() { text_seed subtitles "$@"; }
{ bytes 00; cat "$here/../samples/demo.srt"; } > "$corpus/subtitles/srt_demo"
sub_seed srt_edges 00 '\xef\xbb\xbf1\r\n00:00:01,000 --> 00:00:02,000\r\n' \
  '{\\an8}<u>top</u> &amp; &lt;b&gt;\r\n2\r\n00:00:02.500 --> 00:00:02,400\r\nends early\r\n' \
  '\r\nx --> y\r\n'
sub_seed webvtt_cues 01 'WEBVTT\n\nNOTE a note\n\nid\n00:01.000 --> 00:02.000 line:0 align:start\n' \
  'Hi <i>there</i> <c.red>you</c>\n\n01:00:00.000 --> 01:00:01.000 line:15%\n<u>top</u>\n'
sub_seed webvtt_channel2 03 'WEBVTT\n\n00:00:05.000 --> 00:00:09.000\n\xc3\xa9\xc3\xa0 \xe2\x99\xaa\n' \
  '\nSTYLE\n::cue {}\n'

# Line 21: mode (bit 0 SRT round trip, bit 1 channel 2, bit 2 frame gaps,
# bit 3 cues taken after every pair), then pairs or the SRT file.
{ bytes 01; cat "$here/../samples/demo.srt"; } > "$corpus/line21/round_trip_demo"
text_seed line21 round_trip_channel2_wrap 03 '\n1\n00:00:01,000 --> 00:00:03,000\n' \
  'A long line of caption text that has to be wrapped over two rows\n\n' \
  '00:00:03,000 --> 00:00:04,000\nnext\n'
bytes "00 94 20 94 20 94 ae 94 ae 94 52 94 52 c1 c2 80 80 94 2f 94 2f 80 80 80 80 94 2c 94 2c" \
  > "$corpus/line21/pop_on_pairs"
bytes "04 00 94 25 00 94 25 00 94 2d 03 c1 c2 00 94 2d 05 94 26 00 94 29 00 c3 c4 00 94 2c" \
  > "$corpus/line21/roll_up_and_paint_on_with_gaps"
bytes "08 15 20 15 20 15 2a 15 2a c1 c2 01 03 8f 0f 1c 20 1c 20 c1 c2 1c 2f 1c 2f" \
  > "$corpus/line21/xds_text_and_channel2_taken_often"

# Program streams: mode (bit 0 built from units), read size, max_read, then
# the first 4 KiB of the fixtures, or units (program_stream_fuzzer.cpp).
fixtures=$here/../tests/unit/fixtures
for f in ps_ffmpeg_dvd.vob ps_mplex_dvd.mpg ps_mplex_mpeg1.mpg; do
  { bytes "00 00 00"; head -c 4093 "$fixtures/$f"; } > "$corpus/program_stream/raw_${f%.*}"
done
{ bytes "00 07 05"; head -c 4093 "$fixtures/ps_ffmpeg_dvd.vob"; } \
  > "$corpus/program_stream/raw_short_reads"
bytes "01 00 00 08 44 00 04 00 04 01 01 89 c3 02 06 80 00 00 00 00 00 03 80 80 05 b0 00 00 00 01
       b3 0b 02 00 01 02 01 00 00 01 b8 05 01 04 c1 02 ff d0 02 20 04 00 04 00 05 00 00 01 00 2d
       13 15 61 21 00 01 00 01 02 00 00 01 06 11 55 66 01 cc" > "$corpus/program_stream/built_packs"
bytes "01 09 02 19 44 00 04 00 04 01 01 89 c3 23 30 00 05 00 00 01 b2 43 04 11 11 11 11 03 00 00
       01 b8 06 44 00 04 00 04 01 01 89 c3 1c 00 00 02 aa bb" \
  > "$corpus/program_stream/built_scrambled_joined_short_reads"

du -sh "$corpus"
