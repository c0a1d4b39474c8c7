/*
 * Reads WebVTT text into cues and writes cues back as WebVTT text. The reader moves one index
 * forward over the numbered lines, block by block, and leaves clock times and markup to the shared
 * text layer. A bad block adds an issue and the walk goes on; only a missing header stops it at
 * once. Vertical position is treated differently in each direction: reading reduces a line:
 * setting to a top flag, while writing turns a caption row into a percentage.
 */
#include "caption_files/webvtt.h"

#include <algorithm>
#include <cctype>

namespace tamrix {
namespace {

constexpr std::string_view kHeader = "WEBVTT";
constexpr std::string_view kLineSetting = "line:";
constexpr bool kVttHoursOptional = true;
// Of the percentages written below, rows 1 and 2 (10% and 15%) read back as top; row 3 (21%) does
// not.
constexpr double kTopPercentLimit = 20.0;
constexpr int kTopLineNumberLimit = 3;
constexpr int kFirstRow = 1;
constexpr int kLastRow = 15;
constexpr int kGridTopPercent = 10;
constexpr int kGridHeightPercent = 80;
constexpr int kGridRows = 15;

// "WORD" alone or followed by a space or tab.
bool starts_block(std::string_view line, std::string_view word) {
  // substr stops at the end of a short line, so the comparison simply fails there. The next line
  // then indexes past the word only when the line is longer, and "NOTES" does not open a NOTE
  // block.
  if (line.substr(0, word.size()) != word) return false;
  return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

// A number of digits with an optional fraction and sign, all of `text`.
std::optional<double> parse_number(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  double value = 0;
  double scale = 0;  // 0 before the point, then 0.1, 0.01, ...
  bool any_digit = false;
  for (char c : text) {
    // Only the first point gets in here; a second one finds scale set and fails the digit test.
    // "12.5" reaches 12, then adds 5 * 0.1.
    if (c == '.' && scale == 0) {
      scale = 1;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    any_digit = true;
    if (scale == 0) {
      value = value * 10 + (c - '0');
    } else {
      scale /= 10;
      value += (c - '0') * scale;
    }
  }
  if (!any_digit) return std::nullopt;
  return negative ? -value : value;
}

// True when the settings hold a line: value near the top of the picture.
bool line_setting_is_top(std::string_view settings) {
  size_t begin = 0;
  while (begin < settings.size()) {
    // find_first_of gives npos for the last setting, which min turns into the end of the text.
    // Repeated spaces yield empty settings that fail the prefix test.
    size_t end = std::min(settings.find_first_of(" \t", begin), settings.size());
    std::string_view setting = settings.substr(begin, end - begin);
    begin = end + 1;
    if (setting.substr(0, kLineSetting.size()) != kLineSetting) continue;
    std::string_view value = setting.substr(kLineSetting.size());
    // Drops an alignment after the comma, so "line:10%,start" is read as 10%.
    value = value.substr(0, std::min(value.find(','), value.size()));
    bool percent = !value.empty() && value.back() == '%';
    if (percent) value.remove_suffix(1);
    std::optional<double> number = parse_number(value);
    // A value that is no number, such as "auto", leaves the decision to a later line: setting; the
    // first readable one settles it.
    if (!number) continue;
    if (percent) return *number >= 0 && *number <= kTopPercentLimit;
    // Negative line numbers count from the bottom of the picture, so they are not top.
    return *number >= 0 && *number <= kTopLineNumberLimit;
  }
  return false;
}

}  // namespace

SubtitleReadResult read_webvtt(std::string_view text) {
  SubtitleReadResult result;
  std::vector<TextLine> lines = split_lines(text);
  if (lines.empty() || !starts_block(lines[0].text, kHeader)) {
    result.errors.push_back({1, "no WEBVTT header"});
    return result;
  }
  size_t i = 0;
  auto skip_block = [&] {
    while (i < lines.size() && !is_blank(lines[i].text)) ++i;
  };
  skip_block();  // the header and its metadata lines
  while (i < lines.size()) {
    std::string_view first = lines[i].text;
    if (is_blank(first)) {
      ++i;
      continue;
    }
    // The arrow is tested first so that a timing line is never swallowed as a comment or style
    // block.
    if (!has_timing_arrow(first) && (starts_block(first, "NOTE") || starts_block(first, "STYLE") ||
                                     starts_block(first, "REGION"))) {
      skip_block();
      continue;
    }
    if (!has_timing_arrow(first)) {
      ++i;  // a cue identifier
      // The error names the identifier's line, as there is no timing line to point to. The index
      // rests on the blank line or the end, where the outer loop carries on.
      if (i == lines.size() || is_blank(lines[i].text)) {
        result.errors.push_back({lines[i - 1].number, "expected a timing line"});
        continue;
      }
    }
    const TextLine& timing_line = lines[i];
    std::optional<CueTiming> timing = parse_cue_timing(timing_line.text, kVttHoursOptional);
    if (!timing) {
      result.errors.push_back(timing_line_error(timing_line));
      // The index is still on the timing line, which is not blank, so this moves forward and takes
      // the cue's text along. Otherwise that text would be taken for identifiers of new cues.
      skip_block();
      continue;
    }
    ++i;
    std::vector<std::string_view> text_lines;
    // A line with "-->" cannot be cue text; it begins the next cue.
    while (i < lines.size() && !is_blank(lines[i].text) && !has_timing_arrow(lines[i].text)) {
      text_lines.push_back(lines[i++].text);
    }
    // Tested only after the text is collected, so the index is already past the cue when it is
    // skipped. Equal times count as skipped too.
    if (timing->end_ms <= timing->start_ms) {
      result.warnings.push_back(
          {timing_line.number, "cue skipped: it ends at or before its start"});
      continue;
    }
    CueText cue_text = parse_cue_text(text_lines);
    bool top = cue_text.top || line_setting_is_top(timing->settings);
    result.cues.push_back(
        Cue{timing->start_ms, timing->end_ms, std::move(cue_text.lines), top, timing_line.number});
  }
  return result;
}

int webvtt_line_percent(int row) {
  // The percentage is held multiplied by 15 to stay in integers, and the next line adds half a
  // unit before dividing. Row 2 gives 230, then 475 / 30 = 15; row 15 gives 1270, then 2555 / 30 =
  // 85.
  int percent_times_rows = kGridTopPercent * kGridRows + (row - kFirstRow) * kGridHeightPercent;
  return (2 * percent_times_rows + kGridRows) / (2 * kGridRows);
}

std::string write_webvtt(const std::vector<Cue>& cues) {
  std::string text(kHeader);
  text += "\n\n";
  for (const Cue& cue : cues) {
    std::string rows;
    int first_row = 0;
    for (const CueLine& line : cue.lines) {
      if (is_blank(plain_text(line))) continue;
      // Blank rows are passed over before this, so the position comes from the first row that
      // shows text.
      if (rows.empty()) first_row = line.row;
      rows += format_cue_line(line) + "\n";
    }
    // The rows are built before the timing line so that a cue without text leaves nothing behind.
    if (rows.empty()) continue;
    text += format_clock_time(cue.start_ms, '.') + " --> " + format_clock_time(cue.end_ms, '.');
    // A known row wins over the top flag: a top cue starting at row 5 gets line:31%.
    if (first_row >= kFirstRow && first_row <= kLastRow) {
      text += " line:" + std::to_string(webvtt_line_percent(first_row)) + "%";
    } else if (cue.top) {
      text += " line:" + std::to_string(webvtt_line_percent(kFirstRow)) + "%";
    }
    // Each row already ends in a line feed, so the last one added here makes the blank line that
    // closes the cue.
    text += "\n" + rows + "\n";
  }
  return text;
}

}  // namespace tamrix
