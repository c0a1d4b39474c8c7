// Displayed fields of coded pictures, and from them the displayed frames that
// begin in each GOP: line 21 carries one caption pair per displayed frame,
// and with soft pulldown (repeat_first_field) or field pictures the coded
// pictures are not the frames. Pure: fed the start codes a scan meets and the
// first bytes of each extension; it reads nothing itself.
#pragma once

#include <cstdint>

namespace tamrix {

// Extensions: 00 00 01 B5, then a byte whose high nibble names the extension.
//   sequence extension        byte 1: id 1 | profile/level
//                             byte 2: profile/level | progressive_sequence (bit 3) | ...
//   picture coding extension  byte 1: id 8 | f_code
//                             byte 3: f_code | intra_dc_precision | picture_structure (bits 1-0)
//                             byte 4: top_field_first (bit 7) | ... | repeat_first_field (bit 1)
inline constexpr uint8_t kSequenceExtensionId = 1;
inline constexpr uint8_t kPictureCodingExtensionId = 8;
inline constexpr uint8_t kProgressiveSequenceBit = 0x08;
inline constexpr uint8_t kPictureStructureMask = 0x03;
inline constexpr uint8_t kTopFieldPicture = 1;
inline constexpr uint8_t kBottomFieldPicture = 2;
inline constexpr uint8_t kTopFieldFirstBit = 0x80;
inline constexpr uint8_t kRepeatFirstFieldBit = 0x02;

// Fields a picture shows without a picture coding extension (MPEG-1, or one
// cut off by the end of the input): one frame.
inline constexpr int kDefaultPictureFields = 2;

// Displayed frames that begin in a GOP whose pictures show `fields`, after
// GOPs that showed `fields_before`: frames start on even field counts, so a
// frame split across two GOPs belongs to the one where it begins.
constexpr uint64_t frames_beginning_in(uint64_t fields_before, uint64_t fields) {
  return (fields_before + fields + 1) / 2 - (fields_before + 1) / 2;
}

// Counts the fields of the pictures of each GOP. Pictures ahead of the
// first GOP start code count for nothing.
class FieldCounter {
 public:
  // A picture start code: a picture of two fields until its coding
  // extension, if one follows at once, says otherwise.
  void picture();
  // The first four bytes behind an extension start code, the first in the
  // top byte; `real_bytes` of them (0 to 4) came from the input, the others
  // lie past its end.
  void extension(uint32_t first_bytes, int real_bytes);
  // Any other start code: a picture coding extension no longer follows.
  void other_start_code() { picture_open_ = false; }
  // Whether a picture coding extension may still come: other_start_code()
  // would change something.
  bool extension_may_follow() const { return picture_open_; }
  // A GOP start code: closes the open GOP, if any, and returns the frames
  // that begin in it (0 when there was none).
  uint32_t gop_start();
  // The end of the scan: the frames that begin in the open GOP.
  uint32_t end_of_scan();
  // Fields of all GOPs closed so far and of the open one.
  uint64_t total_fields() const { return fields_before_ + fields_; }
  // The displayed frame where the open GOP begins, counted from 0.
  uint64_t first_frame_of_gop() const { return (fields_before_ + 1) / 2; }

 private:
  uint32_t close_gop();

  uint64_t fields_before_ = 0;  // fields of the GOPs closed so far
  uint64_t fields_ = 0;         // fields of the open GOP's pictures
  int last_picture_fields_ = 0;
  bool in_gop_ = false;
  bool picture_open_ = false;   // the last start code was a picture's
  bool progressive_sequence_ = false;
};

}  // namespace tamrix
