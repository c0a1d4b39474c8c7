/*
 * Packs the four header bytes into one word, cuts the fields out by shift and mask, and formats
 * them as a label. Parsing rejects out-of-range fields, which the label's two-digit output relies
 * on.
 */
#include "mpeg/gop_time_code.h"

namespace tamrix {
namespace {

// Field positions in the header's first 32 bits, counted from the top.
constexpr int kDropFrameShift = 31;
constexpr int kHoursShift = 26;
constexpr int kMinutesShift = 20;
constexpr int kMarkerShift = 19;
constexpr int kSecondsShift = 13;
constexpr int kPicturesShift = 7;
constexpr uint32_t kFiveBits = 0x1F;
constexpr uint32_t kSixBits = 0x3F;

int field(uint32_t bits, int shift, uint32_t mask) {
  return static_cast<int>(bits >> shift & mask);
}

// Holds for 0 to 99 only; a larger value would give a first character that is no digit.
std::string two_digits(int value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::optional<GopTimeCode> parse_gop_time_code(const uint8_t* header, size_t size) {
  if (size < kGopTimeCodeBytes) return std::nullopt;
  uint32_t bits = 0;
  // The first byte ends up on top, matching the shifts: 04 28 62 00 becomes 0x04286200, which
  // reads as 01:02:03:04 without drop-frame.
  for (size_t i = 0; i < kGopTimeCodeBytes; ++i) bits = bits << 8 | header[i];
  if ((bits >> kMarkerShift & 1) == 0) return std::nullopt;
  GopTimeCode code;
  code.drop_frame = (bits >> kDropFrameShift & 1) != 0;
  code.hours = field(bits, kHoursShift, kFiveBits);
  code.minutes = field(bits, kMinutesShift, kSixBits);
  code.seconds = field(bits, kSecondsShift, kSixBits);
  code.pictures = field(bits, kPicturesShift, kSixBits);
  // The masks alone let through hours up to 31 and other fields up to 63.
  if (code.hours > kGopTimeCodeMaxHour || code.minutes > kGopTimeCodeMaxMinuteOrSecond ||
      code.seconds > kGopTimeCodeMaxMinuteOrSecond || code.pictures > kGopTimeCodeMaxPictures) {
    return std::nullopt;
  }
  return code;
}

std::string gop_time_code_label(const GopTimeCode& time_code) {
  return two_digits(time_code.hours) + ":" + two_digits(time_code.minutes) + ":" +
         two_digits(time_code.seconds) + (time_code.drop_frame ? ";" : ":") +
         two_digits(time_code.pictures);
}

}  // namespace tamrix
