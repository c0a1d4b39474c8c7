// A caption as a viewer sees it: when it is on screen, its rows of styled
// text, and whether it stands at the top or the bottom. The SRT and WebVTT
// readers make cues, the line-21 encoder turns them into byte pairs, and the
// line-21 decoder and the subtitle writers go the other way. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamrix {

// A run of text with one style. UTF-8.
struct TextSpan {
  std::string text;
  bool italic = false;
  bool underline = false;
};

// One row of a cue, as its spans in order.
struct CueLine {
  std::vector<TextSpan> spans;
  // Screen row 1 (top) to 15 (bottom) where the decoder found it; 0 when
  // the row is not known (a cue read from a subtitle file).
  int row = 0;
};

struct Cue {
  int64_t start_ms = 0;  // first moment on screen
  int64_t end_ms = 0;    // first moment off screen
  std::vector<CueLine> lines;
  bool top = false;      // placed at the top of the screen
  int source_line = 0;   // 1-based line of its file where it begins; 0 if none
};

// The line's text without its styles.
std::string plain_text(const CueLine& line);

}  // namespace tamrix
