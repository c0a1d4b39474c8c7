// Scenarist SCC files: a "Scenarist_SCC V1.0" header, then lines of a
// timecode and 4-hex-digit words, one word (a line-21 byte pair, first byte
// high) a frame from the timecode on. read_scc turns the text into lines,
// place_scc lays the lines out as the frame-indexed pairs of a caption
// source file, and write_scc goes back from pairs to SCC text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caption_files/text_lines.h"

namespace tamrix {

struct SccLine {
  int source_line = 0;  // 1-based
  int64_t frame = 0;    // real frame of its timecode (timecode.h)
  bool drop_frame = false;
  std::vector<uint16_t> words;
};

struct SccReadResult {
  bool ok = false;
  TextIssue error;  // the first line that stops the reading, when !ok
  std::vector<SccLine> lines;
  std::vector<TextIssue> warnings;  // skipped drop-frame labels
};

// Takes a UTF-8 byte-order mark, CR LF line ends, blank lines, and a tab or
// spaces after the timecode. Errors: no header, a malformed timecode, a word
// that is not four hex digits, a timecode beyond 23:59:59.
SccReadResult read_scc(std::string_view text);

struct SccPlacement {
  std::vector<uint16_t> pairs;  // pair k for frame k; null pairs in gaps; ends on a word
  std::vector<TextIssue> warnings;
};

// Lays the lines out in timecode order from `start_frame` (the timecode of the
// video's first frame) on. A line that begins before the words of the one
// before have ended is pushed behind them; words before the start are
// dropped. Warns about those, mostly-bad parity, and a first word an hour or
// more after the start.
SccPlacement place_scc(const std::vector<SccLine>& lines, int64_t start_frame = 0);

// Pairs (pair k at frame start_frame + k) to SCC text: the header, then one
// line per run of non-null pairs, words in lower-case hex, a blank line
// between lines, LF line ends. read_scc + place_scc give the pairs back.
std::string write_scc(const std::vector<uint16_t>& pairs, int64_t start_frame = 0,
                      bool drop_frame = true);

}  // namespace tamrix
