// The time code of a GOP header: the SMPTE label of the GOP's first picture,
// as the encoder wrote it, with its drop-frame flag. Pure: takes the bytes
// that follow the GOP start code and checks the fields' ranges; what a label
// means in frames is the caller's business (a 25 Hz stream counts differently).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tamrix {

// GOP header after 00 00 01 B8, 25 bits of time_code from its first bit:
//   bit  0      drop_frame_flag
//   bits 1-5    hours (0-23)
//   bits 6-11   minutes (0-59)
//   bit  12     marker bit, always 1
//   bits 13-18  seconds (0-59)
//   bits 19-24  pictures (0-59)
//   then closed_gop and broken_link
inline constexpr size_t kGopTimeCodeBytes = 4;  // the 25 bits and the two flags after them
inline constexpr int kGopTimeCodeMaxHour = 23;
inline constexpr int kGopTimeCodeMaxMinuteOrSecond = 59;
inline constexpr int kGopTimeCodeMaxPictures = 59;

struct GopTimeCode {
  bool drop_frame = false;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int pictures = 0;
  bool operator==(const GopTimeCode&) const = default;
};

// The time code of the header bytes behind a GOP start code; nullopt when
// fewer than kGopTimeCodeBytes are given, the marker bit is clear or a field
// is out of range.
std::optional<GopTimeCode> parse_gop_time_code(const uint8_t* header, size_t size);

// "HH:MM:SS:FF", with ';' before the pictures for a drop-frame time code.
std::string gop_time_code_label(const GopTimeCode& time_code);

}  // namespace tamrix
