/*
 * Reads SRT text block by block into cues and writes cues back as numbered blocks. Reading moves
 * one index over the split lines and recovers from a bad block by skipping to the next blank line;
 * timing and markup are left to the shared text helpers.
 */
#include "caption_files/srt.h"

namespace tamrix {
namespace {

constexpr std::string_view kTopOverride = "{\\an8}";
constexpr bool kSrtHoursOptional = false;

}  // namespace

SubtitleReadResult read_srt(std::string_view text) {
  SubtitleReadResult result;
  std::vector<TextLine> lines = split_lines(text);
  size_t i = 0;
  // Stops on the blank line or at the end, never past it.
  auto skip_block = [&] {
    while (i < lines.size() && !is_blank(lines[i].text)) ++i;
  };
  while (i < lines.size()) {
    if (is_blank(lines[i].text)) {
      ++i;
      continue;
    }
    // A number counts as the cue's number only if a non-blank line follows, so `i` stays in range
    // for the timing line.
    if (is_number_line(lines[i].text) && i + 1 < lines.size() && !is_blank(lines[i + 1].text)) {
      ++i;
    }
    const TextLine& timing_line = lines[i];
    std::optional<CueTiming> timing = parse_cue_timing(timing_line.text, kSrtHoursOptional);
    if (!timing) {
      result.errors.push_back(timing_line_error(timing_line));
      skip_block();
      continue;
    }
    ++i;
    std::vector<std::string_view> text_lines;
    while (i < lines.size() && !is_blank(lines[i].text)) {
      if (parse_cue_timing(lines[i].text, kSrtHoursOptional)) {
        // The blank line before this cue is missing; its number, if any, is
        // the last line taken as text.
        if (!text_lines.empty() && is_number_line(text_lines.back())) {
          text_lines.pop_back();
          // Steps back onto the number so that the outer loop reads it as the start of the next
          // cue.
          --i;
        }
        break;
      }
      text_lines.push_back(lines[i++].text);
    }
    // Checked after the text is consumed, so a skipped cue doesn't leave its text to be read as a
    // block.
    if (timing->end_ms <= timing->start_ms) {
      result.warnings.push_back(
          {timing_line.number, "cue skipped: it ends at or before its start"});
      continue;
    }
    CueText cue_text = parse_cue_text(text_lines);
    result.cues.push_back(Cue{timing->start_ms, timing->end_ms, std::move(cue_text.lines),
                              cue_text.top, timing_line.number});
  }
  return result;
}

std::string write_srt(const std::vector<Cue>& cues) {
  std::string text;
  int number = 0;
  for (const Cue& cue : cues) {
    std::string rows;
    for (const CueLine& line : cue.lines) {
      if (is_blank(plain_text(line))) continue;
      // `rows` is empty only before the first row written, so the marker appears once per cue.
      if (rows.empty() && cue.top) rows += kTopOverride;
      rows += format_cue_line(line) + "\n";
    }
    if (rows.empty()) continue;
    text += std::to_string(++number) + "\n";
    text += format_clock_time(cue.start_ms, ',') + " --> " + format_clock_time(cue.end_ms, ',');
    text += "\n" + rows + "\n";
  }
  return text;
}

}  // namespace tamrix
