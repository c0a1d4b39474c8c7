// Shared text layer of the caption-file readers and writers: a file cut into
// numbered lines (a UTF-8 byte-order mark dropped; CR LF, LF and a lone CR
// each end a line), the issues readers report, clock times of subtitle files,
// and the markup of SRT/WebVTT cue text in both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caption_files/cue.h"

namespace tamrix {

// A warning or error of a reader: its 1-based source line (0: the whole file)
// and a short text without any program-name prefix.
struct TextIssue {
  int line = 0;
  std::string text;
};

// What a subtitle reader (SRT, WebVTT) makes of a file. A block it cannot
// read is skipped with an error, so one bad block costs only itself.
struct SubtitleReadResult {
  std::vector<Cue> cues;
  std::vector<TextIssue> errors;
  std::vector<TextIssue> warnings;
};

struct TextLine {
  int number = 0;         // 1-based
  std::string_view text;  // without its line end; views the caller's text
};

// The lines of `text`. A final line end does not open an empty last line.
std::vector<TextLine> split_lines(std::string_view text);
// Only spaces and tabs, or nothing.
bool is_blank(std::string_view text);
std::string_view trim(std::string_view text);
// `value` (>= 0) in decimal with leading zeros up to `width` digits.
std::string zero_padded(int64_t value, size_t width);
// "HH:MM:SS" then `separator` and `fraction` in `fraction_digits` digits: the
// shape of both subtitle times and timecode labels.
std::string clock_text(int64_t hours, int64_t minutes, int64_t seconds, char separator,
                       int64_t fraction, size_t fraction_digits);

// "HH:MM:SS,mmm" ('.' taken for ',') to milliseconds; hours have one or more
// digits and may be left out when `hours_optional` ("MM:SS.mmm").
std::optional<int64_t> parse_clock_time(std::string_view text, bool hours_optional);
// Milliseconds (negative taken as 0) to "HH:MM:SS" + separator + "mmm".
std::string format_clock_time(int64_t ms, char separator);

// "START --> END [settings]" with clock times as parse_clock_time takes them;
// `settings` is what follows the end time, trimmed.
struct CueTiming {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  std::string_view settings;
};
std::optional<CueTiming> parse_cue_timing(std::string_view line, bool hours_optional);
bool has_timing_arrow(std::string_view line);
// What is wrong with a line that should have been a cue's timing line.
TextIssue timing_line_error(const TextLine& line);
bool is_number_line(std::string_view line);  // digits only, spaces around allowed

// Cue text lines to styled rows. <i> and <u> set the styles (counted, so
// nesting and overlap stay sane; open tags end with the cue), other tags and
// {\...} overrides are dropped, and {\an7} {\an8} {\an9} set `top`. Entities
// are decoded. A line left without text is dropped.
struct CueText {
  std::vector<CueLine> lines;
  bool top = false;
};
CueText parse_cue_text(const std::vector<std::string_view>& lines);
// One row as cue text: & < > escaped, styles as <i>/<u>, all closed at its end.
std::string format_cue_line(const CueLine& line);

}  // namespace tamrix
