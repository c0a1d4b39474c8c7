// Named constants of the video stream, the caption record and the buffers.
// Every pass takes its start codes and record bytes from here, so no bare hex
// stands in the passes. All multi-byte values are big-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrix {

// Start codes: 00 00 01 followed by one code byte, read as a big-endian word.
inline constexpr uint32_t kStartCodePrefix = 0x000001;    // 00 00 01
inline constexpr uint32_t kPrefixMask = 0x00FFFFFF;       // low three bytes
inline constexpr uint32_t kStartCodeHighMask = 0xFFFFFF00;  // prefix part of a word
inline constexpr uint32_t kStartCodeBase = 0x00000100;    // 00 00 01 00
inline constexpr uint32_t kPictureStartCode = 0x00000100;  // 00 00 01 00
inline constexpr uint32_t kUserDataStartCode = 0x000001B2;  // 00 00 01 B2
inline constexpr uint32_t kExtensionStartCode = 0x000001B5;  // 00 00 01 B5
inline constexpr uint32_t kSequenceEndCode = 0x000001B7;  // 00 00 01 B7 (ordinary content)
inline constexpr uint32_t kGopStartCode = 0x000001B8;     // 00 00 01 B8
inline constexpr uint32_t kEndCode = 0x000001B9;          // 00 00 01 B9: every pass stops

// True when `word` is 00 00 01 xx.
constexpr bool is_start_code(uint32_t word) {
  return (word & kStartCodeHighMask) == kStartCodeBase;
}

// Caption user-data record:
//   offset 0  4 bytes  00 00 01 B2      user data start code
//   offset 4  4 bytes  43 43 01 F8      signature ("CC", type 1, block size F8)
//   offset 8  1 byte   attribute        P NNNNNN T (pattern, pair count, truncate)
//   offset 9  3 bytes  per element      marker FF (data) or FE (filler), 2 caption bytes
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

// Caption source file: a 4-byte header that is ignored, then 2-byte pairs.
inline constexpr size_t kCaptionHeaderSize = 4;
inline constexpr size_t kCaptionPairSize = 2;

// Buffers: the input is read in 1 MiB chunks, the output written in 32 KiB blocks.
inline constexpr size_t kChunkSize = 1u << 20;
inline constexpr size_t kBlockSize = 1u << 15;

// GOP analysis file lines are read with a buffer of this size (255 characters
// and the terminator), so a longer line is taken as several lines.
inline constexpr size_t kAnalysisLineBuffer = 256;

}  // namespace tamrix
