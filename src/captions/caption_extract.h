// Caption extract pass: one scan of a video elementary stream that reads the
// line-21 caption pairs back out of its DVD caption records and its A/53
// picture user data, and hands them over GOP by GOP, in stream order. A/53
// pairs come picture by picture in display order (by temporal_reference).
// Memory is held per GOP, not per stream. The pass prints nothing: what it
// found, and whether a read error cut the scan short, come back as values.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stream/bit_reader.h"

namespace tamrix {

// A/53 captions in picture user data (after 00 00 01 B2):
//   offset 0  4 bytes  47 41 39 34      identifier "GA94"
//   offset 4  1 byte   03               user_data_type_code: cc_data
//   offset 5  1 byte   flags, count     process_em_data (bit 7), process_cc_data (bit 6),
//                                       additional_data (bit 5), cc_count (bits 4-0)
//   offset 6  1 byte   em_data
//   offset 7  3 bytes  per triple       marker bits (7-3), cc_valid (bit 2), cc_type (bits 1-0),
//                                       cc_data_1, cc_data_2
//   then      1 byte   FF               marker (not required: some writers leave it out)
inline constexpr uint32_t kA53Identifier = 0x47413934;
inline constexpr uint8_t kA53CaptionDataType = 0x03;
inline constexpr size_t kA53HeaderSize = 7;
inline constexpr uint8_t kProcessCcDataBit = 0x40;
inline constexpr uint8_t kCcCountMask = 0x1F;
inline constexpr size_t kCcTripleSize = 3;
inline constexpr uint8_t kCcValidBit = 0x04;
inline constexpr uint8_t kCcTypeMask = 0x03;
inline constexpr uint8_t kCcTypeField1 = 0;  // types 2 and 3 carry DTVCC data, not line 21
inline constexpr uint8_t kCcTypeField2 = 1;

// Pairs held ahead of the first GOP header before they go out as a report of
// their own: a stream without GOP headers still takes bounded memory.
inline constexpr size_t kPairsAheadOfGopsPerReport = 4096;

enum class RecordKind { kNone, kDvd, kA53 };
enum class CaptionField { kField1, kField2 };

// One GOP's captions. Where a GOP has both kinds, its pairs are those of its
// DVD records; the record counts still tell what was there.
struct GopCaptions {
  // From 0 in stream order. -1: what stands ahead of the first GOP header,
  // reported only when it holds a record, in pieces of about
  // kPairsAheadOfGopsPerReport pairs.
  int64_t gop = -1;
  // The displayed frame where the GOP begins and the frames that begin in it,
  // as the insertion counts them; both 0 ahead of the first GOP header.
  uint64_t first_frame = 0;
  uint32_t frames = 0;
  std::vector<uint16_t> field1;  // caption pairs in order, first byte in the high half
  std::vector<uint16_t> field2;
  RecordKind kind = RecordKind::kNone;  // where field1 and field2 come from
  uint32_t dvd_records = 0;
  uint32_t a53_records = 0;
  uint8_t dvd_attribute = 0;  // the attribute byte of its last DVD record, as written
  // A DVD record's elements differ from its attribute byte (count or order);
  // the elements were taken as they stand.
  bool attribute_disagrees = false;
};

struct ExtractTotals {
  uint64_t pictures = 0;
  uint64_t gops = 0;    // GOP headers
  uint64_t frames = 0;  // displayed frames of the whole stream
  uint64_t dvd_records = 0;
  uint64_t a53_records = 0;
  uint64_t disagreeing_records = 0;  // DVD records whose attribute byte was not trusted
  bool failed = false;  // a read error ended the scan: the reports stop short
};

using GopCaptionsSink = std::function<void(const GopCaptions&)>;

// Scans the stream open in `reader` up to the end code or the end of the
// input, calling `on_gop` once per GOP as it closes. A read error ends the
// scan and shows in totals.failed and the reader's status().
ExtractTotals extract_captions(BitReader& reader, const GopCaptionsSink& on_gop);

// Appends the GOP's pairs of `field`, to build a caption source file's pair
// sequence report by report.
void append_field_pairs(const GopCaptions& gop, CaptionField field,
                        std::vector<uint16_t>& pairs);
// Drops the null pairs (80 80) at the end of a finished sequence.
void drop_trailing_nulls(std::vector<uint16_t>& pairs);

struct FramePair {
  uint64_t frame;
  uint16_t pair;
};
// The GOP's pairs of `field` on frames: pair j on frame first_frame + j.
// Pairs ahead of the first GOP header have no frame and give none.
std::vector<FramePair> pairs_on_frames(const GopCaptions& gop, CaptionField field);

}  // namespace tamrix
