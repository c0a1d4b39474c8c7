// The stream's start codes and the caption record's bytes, pinned once
// against the literal bytes of the formats. The table tests build their
// streams from the same constants as the code, so a wrong constant would
// pass them all; it cannot pass this.
#include <gtest/gtest.h>

#include <cstdint>

#include "captions/caption_extract.h"
#include "mpeg/container.h"
#include "mpeg/picture_fields.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"
#include "stream/buffer_sizes.h"

namespace tamrix::testing {
namespace {

uint32_t big_endian(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | b << 16 | c << 8 | d;
}

TEST(FormatConstants, StartCodesAreTheirBytes) {
  EXPECT_EQ(kPictureStartCode, big_endian(0x00, 0x00, 0x01, 0x00));
  EXPECT_EQ(kUserDataStartCode, big_endian(0x00, 0x00, 0x01, 0xB2));
  EXPECT_EQ(kExtensionStartCode, big_endian(0x00, 0x00, 0x01, 0xB5));
  EXPECT_EQ(kSequenceEndCode, big_endian(0x00, 0x00, 0x01, 0xB7));
  EXPECT_EQ(kGopStartCode, big_endian(0x00, 0x00, 0x01, 0xB8));
  EXPECT_EQ(kEndCode, big_endian(0x00, 0x00, 0x01, 0xB9));
  EXPECT_EQ(kPackStartCode, big_endian(0x00, 0x00, 0x01, 0xBA));
  EXPECT_EQ(kStartCodePrefix, big_endian(0x00, 0x00, 0x00, 0x01));
  EXPECT_TRUE(is_start_code(big_endian(0x00, 0x00, 0x01, 0xFF)));
  EXPECT_FALSE(is_start_code(big_endian(0x00, 0x01, 0x00, 0x00)));
  EXPECT_FALSE(is_start_code(big_endian(0x01, 0x00, 0x01, 0xB3)));
}

TEST(FormatConstants, CaptionRecordBytes) {
  // 00 00 01 B2 'C' 'C' 01 F8, attribute P NNNNNN T, elements FF/FE + 2 bytes.
  EXPECT_EQ(kCaptionSignature, big_endian('C', 'C', 0x01, 0xF8));
  EXPECT_EQ(kRecordHeaderSize, 9u);
  EXPECT_EQ(kElementSize, 3u);
  EXPECT_EQ(kAttributePatternBit, 0x80);
  EXPECT_EQ(kAttributeTruncateBit, 0x01);
  EXPECT_EQ(0x9E >> kAttributeCountShift & kAttributeCountMask, 15);  // 15 pairs, data first
  EXPECT_EQ(kMaxPairCount, 63);
  EXPECT_EQ(kDataMarker, 0xFF);
  EXPECT_EQ(kFillerMarker, 0xFE);
  EXPECT_EQ(kNullPair, 0x8080);
  EXPECT_EQ(kCaptionHeaderSize, 4u);
  EXPECT_EQ(kA53Identifier, big_endian('G', 'A', '9', '4'));
  EXPECT_EQ(kA53CaptionDataType, 0x03);
}

TEST(FormatConstants, ExtensionFieldsAndContainers) {
  EXPECT_EQ(kSequenceExtensionId, 1);
  EXPECT_EQ(kPictureCodingExtensionId, 8);
  EXPECT_EQ(kProgressiveSequenceBit, 0x08);
  EXPECT_EQ(kPictureStructureMask, 0x03);
  EXPECT_EQ(kTopFieldFirstBit, 0x80);
  EXPECT_EQ(kRepeatFirstFieldBit, 0x02);
  EXPECT_EQ(kTransportSyncByte, 0x47);
  EXPECT_EQ(kTransportPacketSize, 188u);
  EXPECT_EQ(kChunkSize, 1048576u);
}

}  // namespace
}  // namespace tamrix::testing
