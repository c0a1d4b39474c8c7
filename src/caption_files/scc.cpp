/*
 * Converts between SCC text and frame-indexed byte pairs, in two steps on the way in and one on
 * the way out. Reading checks the header, the timecodes and the words and keeps each line with its
 * real frame; placing then sorts those lines, resolves overlaps and fills a vector whose index is
 * the frame counted from the start. Writing scans such a vector for runs of non-null words.
 * Reading stops at the first error, while placing has no failure result and reports what it had to
 * change as warnings.
 */
#include "caption_files/scc.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <limits>

#include "caption_files/timecode.h"

namespace tamrix {
namespace {

constexpr std::string_view kSccHeader = "Scenarist_SCC V1.0";
constexpr uint16_t kNullWord = 0x8080;  // 80 80: the null byte with odd parity, twice
constexpr size_t kWordDigits = 4;
constexpr int kHexDigitBits = 4;
constexpr uint16_t kHexDigitMask = 0x000F;  // the low hex digit of a word
constexpr int kByteBits = 8;
constexpr int kBytesPerWord = 2;
constexpr uint16_t kByteMask = 0x00FF;
constexpr int kPushesReportedOneByOne = 10;
constexpr std::string_view kHexDigits = "0123456789abcdef";

// Runs of blanks count as one separator, so no field is empty. The views point into `text`. A
// trimmed, non-empty line gives at least one field, which read_scc relies on when it takes
// fields[0].
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t begin = text.find_first_not_of(" \t");
  while (begin != std::string_view::npos) {
    size_t end = text.find_first_of(" \t", begin);
    fields.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
    begin = end == std::string_view::npos ? end : text.find_first_not_of(" \t", end);
  }
  return fields;
}

// Builds the word from the high digit down: "94ae" passes through 0x9, 0x94 and 0x94a to 0x94ae.
// On failure `word` may hold a partial value, so use it only after a true result.
bool parse_word(std::string_view text, uint16_t& word) {
  if (text.size() != kWordDigits) return false;
  word = 0;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!std::isxdigit(u)) return false;
    int digit = std::isdigit(u) ? c - '0' : std::tolower(u) - 'a' + 10;
    word = static_cast<uint16_t>(word << kHexDigitBits | digit);
  }
  return true;
}

// Fills from the right, lowest digit first, so small values keep their leading zeros: 0x0042 gives
// "0042".
std::string format_word(uint16_t word) {
  std::string text(kWordDigits, '0');
  for (size_t i = kWordDigits; i-- > 0;) {
    text[i] = kHexDigits[word & kHexDigitMask];
    word = static_cast<uint16_t>(word >> kHexDigitBits);
  }
  return text;
}

std::string quoted(std::string_view text) {
  std::string out;
  out += '"';
  out += text;
  out += '"';
  return out;
}

// "1 frame", "2 frames".
std::string counted(int64_t count, std::string_view noun) {
  std::string text = std::to_string(count);
  text += ' ';
  text += noun;
  if (count != 1) text += 's';
  return text;
}

// Counts the set bits of one byte: 0x80 has one and passes, 0x00 has none and fails. The argument
// must already be cut down to a single byte.
bool odd_parity(uint16_t byte) { return std::popcount(static_cast<unsigned>(byte)) % 2 == 1; }

}  // namespace

// Each error return leaves `ok` false but keeps the lines and warnings gathered so far, so check
// `ok` before using them.
SccReadResult read_scc(std::string_view text) {
  SccReadResult result;
  bool header_seen = false;
  for (const TextLine& line : split_lines(text)) {
    std::string_view content = trim(line.text);
    if (content.empty()) continue;
    // The first line that isn't blank has to be the header exactly, once outer spaces and tabs are
    // trimmed.
    if (!header_seen) {
      if (content != kSccHeader) {
        result.error = {line.number, "no \"Scenarist_SCC V1.0\" header"};
        return result;
      }
      header_seen = true;
      continue;
    }
    std::vector<std::string_view> fields = split_fields(content);
    TimecodeParse timecode = parse_timecode(fields[0]);
    if (!timecode.ok) {
      result.error = {line.number, quoted(fields[0]) + ": " + timecode.error};
      return result;
    }
    if (timecode.skipped_label) {
      result.warnings.push_back({line.number, "drop-frame timecode " + std::string(fields[0]) +
                                                  " does not exist; taken as " +
                                                  format_timecode(timecode.frame, true)});
    }
    // A line with a timecode and no words is kept here; place_scc skips it.
    SccLine scc_line{line.number, timecode.frame, timecode.drop_frame, {}};
    for (size_t i = 1; i < fields.size(); ++i) {
      uint16_t word;
      if (!parse_word(fields[i], word)) {
        result.error = {line.number, quoted(fields[i]) + " is not a word of four hex digits"};
        return result;
      }
      scc_line.words.push_back(word);
    }
    result.lines.push_back(std::move(scc_line));
  }
  // Reached without a header only when the text is empty or blank throughout, so there is no
  // better line to name than the first.
  if (!header_seen) {
    result.error = {1, "no \"Scenarist_SCC V1.0\" header"};
    return result;
  }
  result.ok = true;
  return result;
}

// Makes one pass over the lines in timecode order. Pushing is worked out in file time and only
// then is `start_frame` subtracted, so words that are later dropped still push the lines behind
// them.
SccPlacement place_scc(const std::vector<SccLine>& lines, int64_t start_frame) {
  SccPlacement placement;
  // Sorts pointers rather than copies of the lines; they point into `lines`, which stays untouched
  // during the call.
  std::vector<const SccLine*> order;
  int64_t bytes = 0;
  int64_t bad_bytes = 0;
  for (const SccLine& line : lines) {
    order.push_back(&line);
    for (uint16_t word : line.words) {
      bytes += kBytesPerWord;
      // Parity is counted over every word of the file, including those that fall before the start.
      bad_bytes += !odd_parity(word >> kByteBits) + !odd_parity(word & kByteMask);
    }
  }
  // Stable, so lines with the same timecode keep their file order and the later one is pushed
  // behind the earlier.
  std::stable_sort(order.begin(), order.end(),
                   [](const SccLine* a, const SccLine* b) { return a->frame < b->frame; });

  // `words_end` is the frame after the last word laid out so far, in the
  // file's own time; pushing happens there, before the start cuts anything.
  int64_t words_end = std::numeric_limits<int64_t>::min();
  // Starting `words_end` at the lowest value means the first line is never taken as pushed.
  int previous_line = 0;
  int pushed_lines = 0;
  int64_t pushed_frames_unreported = 0;
  int64_t dropped_words = 0;
  int dropped_lines = 0;
  const SccLine* first_dropped = nullptr;
  const SccLine* first_placed = nullptr;
  int64_t first_placed_offset = 0;
  for (const SccLine* line : order) {
    if (line->words.empty()) continue;
    int64_t at = line->frame;
    if (at < words_end) {
      // For example, five words at frame 100 end at 105, so a line at 103 is pushed by 2 frames
      // and starts at 105.
      int64_t push = words_end - at;
      if (++pushed_lines <= kPushesReportedOneByOne) {
        placement.warnings.push_back({line->source_line, "pushed " + counted(push, "frame") +
                                                             " later, behind the words of line " +
                                                             std::to_string(previous_line)});
      } else {
        pushed_frames_unreported += push;
      }
      at = words_end;
    }
    // Uses the pushed position, so one long line can push a whole chain of lines after it.
    words_end = at + static_cast<int64_t>(line->words.size());
    previous_line = line->source_line;

    int64_t offset = at - start_frame;
    bool dropped_any = false;
    // The start can fall inside a line: with `offset` at -2, the first two words are dropped and
    // the third becomes pair 0.
    for (uint16_t word : line->words) {
      if (offset < 0) {
        ++dropped_words;
        dropped_any = true;
      } else {
        if (first_placed == nullptr) {
          first_placed = line;
          first_placed_offset = offset;
        }
        if (offset >= static_cast<int64_t>(placement.pairs.size())) {
          // Growing to just this offset fills any gap with null words and leaves no padding after
          // the last word placed.
          placement.pairs.resize(static_cast<size_t>(offset) + 1, kNullWord);
        }
        placement.pairs[static_cast<size_t>(offset)] = word;
      }
      ++offset;
    }
    if (dropped_any) {
      ++dropped_lines;
      if (first_dropped == nullptr) first_dropped = line;
    }
  }

  if (pushed_lines > kPushesReportedOneByOne) {
    placement.warnings.push_back(
        {0, "and " + counted(pushed_lines - kPushesReportedOneByOne, "more line") +
                " pushed later, " + counted(pushed_frames_unreported, "frame") + " in all"});
  }
  if (first_dropped != nullptr) {
    placement.warnings.push_back(
        {first_dropped->source_line, "dropped " + counted(dropped_words, "word") + " on " +
                                         counted(dropped_lines, "line") + " before the start " +
                                         format_timecode(start_frame, first_dropped->drop_frame)});
  }
  if (first_placed != nullptr && first_placed_offset >= kDropFramesPerHour) {
    std::string text =
        "the first caption lies " + format_timecode(first_placed_offset, true) + " after the start";
    if (start_frame == 0) {
      text += "; many SCC files count from 01:00:00;00 (try --start 01:00:00;00)";
    }
    placement.warnings.push_back({first_placed->source_line, text});
  }
  // Warns only when more than half of the bytes are bad; a file without words gives 0 > 0 and
  // stays quiet.
  if (bad_bytes * 2 > bytes) {
    placement.warnings.push_back(
        {0, std::to_string(bad_bytes) + " of " + std::to_string(bytes) +
                " bytes fail odd parity; the words are kept as they stand"});
  }
  return placement;
}

std::string write_scc(const std::vector<uint16_t>& pairs, int64_t start_frame, bool drop_frame) {
  std::string text(kSccHeader);
  text += '\n';
  size_t k = 0;
  // With a null word at index 0, words at 1 and 2, a null at 3 and a word at 4, this writes two
  // lines, timed at start_frame + 1 and start_frame + 4. The timecode must be formatted before `k`
  // moves on.
  while (k < pairs.size()) {
    if (pairs[k] == kNullWord) {
      ++k;
      continue;
    }
    text += '\n';
    text += format_timecode(start_frame + static_cast<int64_t>(k), drop_frame);
    text += '\t';
    text += format_word(pairs[k++]);
    for (; k < pairs.size() && pairs[k] != kNullWord; ++k) {
      text += ' ';
      text += format_word(pairs[k]);
    }
    text += '\n';
  }
  return text;
}

}  // namespace tamrix
