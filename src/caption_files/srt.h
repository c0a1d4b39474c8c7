// SubRip (SRT) subtitles: blocks of an optional number, a timing line
// "HH:MM:SS,mmm --> HH:MM:SS,mmm" ('.' taken for ','), and text lines up to a
// blank line. Cue text markup as in text_lines.h: <i>, <u>, {\an8} for the top.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "caption_files/cue.h"
#include "caption_files/text_lines.h"

namespace tamrix {

// Errors: a block whose timing line is missing or malformed (the block is
// skipped). Warnings: a cue that ends at or before its start (skipped). A
// timing line met in the text of a cue starts the next cue, so a missing
// blank line costs nothing.
SubtitleReadResult read_srt(std::string_view text);

// Cues numbered from 1, rows as lines with <i>/<u> and & < > escaped, a top cue
// marked {\an8}, a blank line after each cue. Rows and cues without text are
// left out. LF line ends.
std::string write_srt(const std::vector<Cue>& cues);

}  // namespace tamrix
