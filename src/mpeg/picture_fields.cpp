#include "mpeg/picture_fields.h"

namespace tamrix {
namespace {

constexpr int kSequenceExtensionBytes = 2;        // up to progressive_sequence
constexpr int kPictureCodingExtensionBytes = 4;   // up to repeat_first_field

uint8_t byte_of(uint32_t word, int index) { return static_cast<uint8_t>(word >> (24 - 8 * index)); }

// Fields shown by a picture whose coding extension has these two bytes.
int coded_fields(uint8_t structure_byte, uint8_t flags_byte, bool progressive_sequence) {
  uint8_t structure = structure_byte & kPictureStructureMask;
  if (structure == kTopFieldPicture || structure == kBottomFieldPicture) return 1;
  bool repeat = (flags_byte & kRepeatFirstFieldBit) != 0;
  if (!repeat) return 2;
  // A progressive sequence repeats whole frames: two, or three when the top
  // field comes first too.
  if (progressive_sequence) return (flags_byte & kTopFieldFirstBit) != 0 ? 6 : 4;
  return 3;
}

}  // namespace

void FieldCounter::picture() {
  picture_open_ = true;
  last_picture_fields_ = in_gop_ ? kDefaultPictureFields : 0;
  fields_ += static_cast<uint64_t>(last_picture_fields_);
}

void FieldCounter::extension(uint32_t first_bytes, int real_bytes) {
  const bool follows_picture = picture_open_;
  picture_open_ = false;
  const int id = byte_of(first_bytes, 0) >> 4;
  if (id == kSequenceExtensionId && real_bytes >= kSequenceExtensionBytes) {
    progressive_sequence_ = (byte_of(first_bytes, 1) & kProgressiveSequenceBit) != 0;
  } else if (id == kPictureCodingExtensionId && follows_picture && in_gop_ &&
             real_bytes >= kPictureCodingExtensionBytes) {
    int fields = coded_fields(byte_of(first_bytes, 2), byte_of(first_bytes, 3), progressive_sequence_);
    fields_ = fields_ - static_cast<uint64_t>(last_picture_fields_) + static_cast<uint64_t>(fields);
    last_picture_fields_ = fields;
  }
}

uint32_t FieldCounter::close_gop() {
  uint64_t frames = frames_beginning_in(fields_before_, fields_);
  fields_before_ += fields_;
  fields_ = 0;
  return static_cast<uint32_t>(frames);
}

uint32_t FieldCounter::gop_start() {
  picture_open_ = false;
  uint32_t frames = in_gop_ ? close_gop() : 0;
  fields_ = 0;  // pictures ahead of the first GOP count for nothing
  in_gop_ = true;
  return frames;
}

uint32_t FieldCounter::end_of_scan() { return in_gop_ ? close_gop() : 0; }

}  // namespace tamrix
