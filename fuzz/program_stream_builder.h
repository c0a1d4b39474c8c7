// The well-formed program streams of the program-stream target: a stream
// built from the fuzzer's bytes, unit by unit, with what the demultiplexer
// should make of it. Built without coverage instrumentation, like the stream
// models: its branches mirror the demultiplexer's and tell the fuzzer nothing
// more, while building byte by byte under instrumentation took a fifth of a run.
#pragma once

#include <cstdint>

#include "fuzz_support.h"

namespace tamrix::fuzz {

struct BuiltProgramStream {
  Bytes stream;
  Bytes video;  // the payload the demultiplexer should pass on
  int video_id = 0;
  uint64_t scrambled = 0;
};

// Builds a stream from units until the input is used up. Units of kind:
//   0  MPEG-2 pack header: 9 bytes (the first made a pack's), variant & 7
//      stuffing bytes
//   1  MPEG-1 pack header: 8 bytes (the first made a pack's)
//   2  system header: a length byte, that many bytes
//   3  MPEG-2 video packet of stream E0 + (variant & 15): flags byte (its
//      scrambling bits kept), header length byte h, h bytes, a length
//      byte p, p payload bytes
//   4  MPEG-1 video packet of stream E0 + (variant & 15): a byte for the
//      stuffing (low four bits, up to 16), the STD buffer (bit 4) and the
//      time stamps (bits 5-6: none, PTS, PTS and DTS), then p as above
//   5  another packet (stream map, private, padding, audio): a byte for the
//      stream id, a length byte, that many bytes
//   6  a program end code and, since another stream may only go on with
//      one, an MPEG-2 pack header as for kind 0
BuiltProgramStream build_program_stream(Cursor& in);

}  // namespace tamrix::fuzz
