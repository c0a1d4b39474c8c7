// Byte layout of the DVD caption user-data record and of the caption source
// file it is filled from. Writer, reader, analysis and extract all take their
// record bytes from here. Multi-byte values are big-endian on the wire.
//   offset 0  4 bytes  00 00 01 B2      user data start code
//   offset 4  4 bytes  43 43 01 F8      signature ("CC", type 1, block size F8)
//   offset 8  1 byte   attribute        P NNNNNN T (pattern, pair count, truncate)
//   offset 9  3 bytes  per element      marker FF (data) or FE (filler), 2 caption bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrix {

inline constexpr uint32_t kCaptionSignature = 0x434301F8;
inline constexpr size_t kRecordHeaderSize = 9;
inline constexpr size_t kElementSize = 3;
inline constexpr uint8_t kAttributePatternBit = 0x80;   // data element first in a pair
inline constexpr uint8_t kAttributeTruncateBit = 0x01;  // one extra, cut pair
inline constexpr int kAttributeCountShift = 1;
inline constexpr uint8_t kAttributeCountMask = 0x3F;     // six bits of pair count
inline constexpr int kMaxPairCount = 63;
inline constexpr int kMaxAttributeValue = 0xFF;
inline constexpr uint8_t kDataMarker = 0xFF;
inline constexpr uint8_t kFillerMarker = 0xFE;
inline constexpr uint16_t kNullPair = 0x8080;  // EIA-608 null with odd parity, twice

// Caption source file:
//   offset 0  4 bytes  header, ignored
//   offset 4  2 bytes  per pair, first caption byte first, to the end of the file
inline constexpr size_t kCaptionHeaderSize = 4;
inline constexpr size_t kCaptionPairSize = 2;

// GOP analysis file lines are read with a buffer of this size (255 characters
// and the terminator), so a longer line is taken as several lines.
inline constexpr size_t kAnalysisLineBuffer = 256;

}  // namespace tamrix
