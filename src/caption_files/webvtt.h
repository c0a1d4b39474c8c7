// WebVTT subtitles: a "WEBVTT" header, then cues of an optional identifier, a
// timing line "[HH:]MM:SS.mmm --> [HH:]MM:SS.mmm [settings]" and text lines up
// to a blank line; NOTE, STYLE and REGION blocks are skipped. Cue text markup
// as in text_lines.h. Of the settings only line: counts, for the top of screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "caption_files/cue.h"
#include "caption_files/text_lines.h"

namespace tamrix {

// A line: setting of at most 20% or a line number 0 to 3 puts the cue at the
// top, as {\an7}-{\an9} in its text do. Errors: no header (nothing read), a
// block whose timing line is missing or malformed (skipped). Warnings: a cue
// that ends at or before its start (skipped).
SubtitleReadResult read_webvtt(std::string_view text);

// Rows of the caption grid fill 10% to 90% of the picture height, 15 rows of
// 80/15 %: the top of row r lies at 10 + (r - 1) * 80 / 15 percent, rounded.
int webvtt_line_percent(int row);

// "WEBVTT", a blank line, then each cue's times and rows with <i>/<u> and
// & < > escaped. A cue whose first row is known (1-15) gets line:N% for that
// row; a top cue without one gets line:10%. Rows and cues without text are
// left out. LF line ends.
std::string write_webvtt(const std::vector<Cue>& cues);

}  // namespace tamrix
