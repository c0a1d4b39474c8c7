// SMPTE timecodes of 30000/1001 frames-a-second video, 30 labels a second:
// non-drop "HH:MM:SS:FF" counts labels, drop-frame "HH:MM:SS;FF" ('.' or ','
// also mark drop-frame) skips labels ;00 and ;01 at every minute not divisible
// by ten so that its labels follow real time. Frame numbers count real frames
// from 00:00:00:00. Also millisecond <-> frame conversions at 30000/1001.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrix {

inline constexpr int kTimecodeFps = 30;                // labels a second, nominal
inline constexpr int64_t kDropFramesPerMinute = 1798;  // 1800 labels less ;00 and ;01
inline constexpr int64_t kDropFramesPerTenMinutes = 17982;
inline constexpr int64_t kDropFramesPerHour = 107892;  // 01:00:00;00

struct TimecodeParse {
  bool ok = false;
  int64_t frame = 0;
  bool drop_frame = false;
  // A drop-frame label that is skipped (;00 or ;01); `frame` is the next
  // real frame, ;02 of that minute.
  bool skipped_label = false;
  std::string error;  // why it is not a timecode, when !ok
};

// Exactly two digits per field, hours 00-23, minutes and seconds below 60,
// frames below 30. Surrounding spaces are not accepted.
TimecodeParse parse_timecode(std::string_view label);
// The label of real frame `frame` (>= 0). Hours go past 23 for a frame beyond
// a day, which parse_timecode refuses.
std::string format_timecode(int64_t frame, bool drop_frame);

// Nearest frame to a moment, and the moment of a frame rounded to the nearest
// millisecond; frame_of_ms(ms_of_frame(f)) == f.
int64_t frame_of_ms(int64_t ms);
int64_t ms_of_frame(int64_t frame);

}  // namespace tamrix
