// Pop-on line-21 captions from cues: one byte pair per frame from frame 0 at
// 30000/1001 frames a second, ready to be carried by the video. Text is wrapped
// to 32 columns and centred, at most 4 rows a caption, at the bottom (last row
// on row 15) or, for a top cue, from row 1 down. Cues that overlap share the
// screen, which is rebuilt at every start and end. Whatever had to change
// (characters, a split, a late caption) is reported, never dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caption_files/cue.h"

namespace tamrix {

struct EncoderWarning {
  int source_line = 0;  // the cue's; 0 for the run-wide list of replaced characters
  std::string text;
  bool operator==(const EncoderWarning&) const = default;
};

struct EncodedCaptions {
  static constexpr uint16_t kNullPair = 0x8080;  // 0x00 0x00 with odd parity
  // Frame k's pair, first byte high, odd parity; ends with the last erase.
  std::vector<uint16_t> pairs;
  std::vector<EncoderWarning> warnings;
};

// The line-21 frame nearest to a time in milliseconds; times before 0 count
// as 0 and times past 100 hours as 100 hours.
int64_t line21_frame_at(int64_t ms);

// The pairs of `cues` (in any order) on data channel 1 (CC1) or 2 (CC2).
// Another channel gives no pairs and a warning.
EncodedCaptions encode_pop_on(const std::vector<Cue>& cues, int channel = 1);

}  // namespace tamrix
