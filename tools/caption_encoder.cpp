/*
 * Turns a caption script into pop-on caption data with one byte pair per picture, so a frame
 * number is also an index into the pair list. Text goes through parse_script into captions,
 * encode_pop_on places their codes and characters on frames, and caption_source_file puts the file
 * header in front of the result. The parser checks only the form of a line; ranges, characters and
 * the order of captions are checked while encoding. Bad input ends in a CaptionError, so no
 * partial result is returned.
 */
#include "caption_encoder.h"

#include <bit>
#include <optional>
#include <sstream>
#include <string_view>

namespace caption_maker {
namespace {

// Codes of the basic set that are not the ASCII character of the same code
// (0x2A is a-acute, 0x7C the division sign, ...). A caption asking for them by
// their ASCII look would show something else, so they are refused.
constexpr std::string_view kNotAsAscii = "*\\^_`{|}~";

// Bytes above 0x7E are refused whether char is signed or not: as negative values they fail the
// lower bound, otherwise the upper one.
bool is_basic_character(char c) {
  return c >= 0x20 && c <= 0x7E && kNotAsAscii.find(c) == std::string_view::npos;
}

std::string describe(const Caption& caption, size_t index) {
  std::string text;
  for (const std::string& row : caption.rows) text += (text.empty() ? "" : "|") + row;
  return "caption " + std::to_string(index + 1) + " (\"" + text + "\")";
}

// One step of a caption's loading: a control code (sent twice) or two characters.
struct LoadingUnit {
  Pair bytes;
  bool doubled;
};

// Lists the steps in sending order. The rows end at row 15, so two rows take rows 14 and 15.
// Characters are paired within a row only: "HELLO" gives HE, LL and O with 0x00, which with the
// three doubled codes makes 9 frames. Expects a row count that check_caption has accepted.
std::vector<LoadingUnit> loading_units(const Caption& caption) {
  std::vector<LoadingUnit> units = {{kResumeCaptionLoading, true}, {kEraseNonDisplayedMemory, true}};
  const int first_row = 16 - static_cast<int>(caption.rows.size());
  for (size_t r = 0; r < caption.rows.size(); ++r) {
    units.push_back({preamble_address_code(first_row + static_cast<int>(r)), true});
    const std::string& row = caption.rows[r];
    for (size_t c = 0; c < row.size(); c += 2) {
      // An odd last character is paired with 0x00, which decoders skip.
      const auto second = static_cast<std::uint8_t>(c + 1 < row.size() ? row[c + 1] : 0);
      units.push_back({{static_cast<std::uint8_t>(row[c]), second}, false});
    }
  }
  return units;
}

// Guarantees what encode_pop_on relies on when it indexes its slots without further checks.
// `previous` is null for the first caption.
void check_caption(const Caption& caption, size_t index, int pair_count, const Caption* previous) {
  const std::string name = describe(caption, index);
  if (caption.rows.empty() || caption.rows.size() > static_cast<size_t>(kMaxRows))
    throw CaptionError(name + ": needs 1 to " + std::to_string(kMaxRows) + " rows");
  for (const std::string& row : caption.rows) {
    if (row.empty() || row.size() > static_cast<size_t>(kMaxRowLength))
      throw CaptionError(name + ": each row needs 1 to " + std::to_string(kMaxRowLength) + " characters");
    for (char c : row)
      if (!is_basic_character(c))
        throw CaptionError(name + ": character '" + std::string(1, c) + "' is not in the basic caption set");
  }
  if (caption.show_frame < 1)
    throw CaptionError(name + ": shows at frame " + std::to_string(caption.show_frame) +
                       ", but it must be loaded first (frame 1 or later)");
  // The end of caption takes show_frame and the frame after it, so the erase can start two frames
  // later at the earliest.
  if (caption.erase_frame < caption.show_frame + 2)
    throw CaptionError(name + ": erased at frame " + std::to_string(caption.erase_frame) +
                       ", before its end of caption has been sent twice");
  // The erase code also takes erase_frame + 1, which must be a valid index: with 100 pairs the
  // last allowed erase frame is 98. As the show frame is earlier still, this bounds it too.
  if (caption.erase_frame + 1 >= pair_count)
    throw CaptionError(name + ": erased at frame " + std::to_string(caption.erase_frame) +
                       ", but the stream has only " + std::to_string(pair_count) + " pictures");
  if (previous && previous->erase_frame + 2 > caption.show_frame)
    throw CaptionError(name + ": shows at frame " + std::to_string(caption.show_frame) +
                       " before the caption ahead of it has been erased");
}

}  // namespace

// Bit 7 is set when the low seven bits hold an even number of ones: 0x41 has two and becomes 0xC1,
// while 0x43 has three and stays.
std::uint8_t with_odd_parity(std::uint8_t seven_bits) {
  const auto low = static_cast<std::uint8_t>(seven_bits & 0x7F);
  return std::popcount(low) % 2 == 1 ? low : static_cast<std::uint8_t>(low | 0x80);
}

Pair preamble_address_code(int row) {
  // First byte per row pair for channel 1; the row's second half sets 0x20 in
  // the second byte. Row 11 has no partner; 0x50 is "indent 0, white".
  static constexpr std::uint8_t kFirstByte[16] = {0,    0x11, 0x11, 0x12, 0x12, 0x15, 0x15, 0x16,
                                                  0x16, 0x17, 0x17, 0x10, 0x13, 0x13, 0x14, 0x14};
  if (row < 1 || row > 15) throw CaptionError("row " + std::to_string(row) + " does not exist");
  // The pairing shifts at row 11: up to row 10 the even row is the second half, from row 12 on the
  // odd one. Row 14 gives 0x14 0x50 and row 15 gives 0x14 0x70.
  const bool lower_half = row == 11 ? false : (row <= 10 ? row % 2 == 0 : row % 2 == 1);
  return {kFirstByte[row], static_cast<std::uint8_t>(lower_half ? 0x70 : 0x50)};
}

std::vector<Pair> encode_pop_on(const std::vector<Caption>& captions, int pair_count) {
  if (pair_count < 0) throw CaptionError("the pair count cannot be negative");
  // An empty slot is a frame with nothing to send yet.
  std::vector<std::optional<Pair>> slots(static_cast<size_t>(pair_count));
  auto put_doubled = [&](int at, Pair code) {
    slots[static_cast<size_t>(at)] = code;
    slots[static_cast<size_t>(at) + 1] = code;
  };

  // Show and erase codes have fixed frames, so they claim their slots before any loading is placed
  // around them.
  for (size_t i = 0; i < captions.size(); ++i) {
    check_caption(captions[i], i, pair_count, i > 0 ? &captions[i - 1] : nullptr);
    put_doubled(captions[i].show_frame, kEndOfCaption);
    put_doubled(captions[i].erase_frame, kEraseDisplayedMemory);
  }

  for (size_t i = 0; i < captions.size(); ++i) {
    // Loading must wait until the caption ahead has been swapped onto the
    // screen, or that swap would show half of this one.
    const int earliest = i > 0 ? captions[i - 1].show_frame + 2 : 0;
    const std::vector<LoadingUnit> units = loading_units(captions[i]);
    // Loading is placed backwards from the frame before the show code, so it ends as late as
    // possible. With show frame 10, "HELLO" fills frames 9 down to 1. The cursor only moves down,
    // which keeps the sending order even when a step has to jump over the previous caption's erase
    // code.
    int cursor = captions[i].show_frame - 1;
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
      const int width = unit->doubled ? 2 : 1;
      auto fits = [&](int last) {
        for (int k = last - width + 1; k <= last; ++k)
          if (slots[static_cast<size_t>(k)]) return false;
        return true;
      };
      while (cursor - width + 1 >= earliest && !fits(cursor)) --cursor;
      // The search above tests this bound before it calls fits, so no slot below `earliest` is
      // looked at.
      if (cursor - width + 1 < earliest)
        throw CaptionError(describe(captions[i], i) + ": its " + std::to_string(units.size()) +
                           " loading steps do not fit between frame " + std::to_string(earliest) +
                           " and its show frame " + std::to_string(captions[i].show_frame));
      for (int k = cursor - width + 1; k <= cursor; ++k) slots[static_cast<size_t>(k)] = unit->bytes;
      cursor -= width;
    }
  }

  std::vector<Pair> pairs;
  pairs.reserve(slots.size());
  for (const std::optional<Pair>& slot : slots) {
    if (!slot) {
      // The null pair goes in as it is, without passing through with_odd_parity.
      pairs.push_back(kNullPair);
    } else {
      pairs.push_back({with_odd_parity((*slot)[0]), with_odd_parity((*slot)[1])});
    }
  }
  return pairs;
}

std::vector<Caption> parse_script(std::istream& script) {
  std::vector<Caption> captions;
  std::string line;
  // Counts skipped lines as well, so the number in a message matches the script.
  for (int number = 1; std::getline(script, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream fields(line);
    Caption caption;
    if (!(fields >> caption.show_frame >> caption.erase_frame))
      throw CaptionError("line " + std::to_string(number) + ": expected \"SHOW ERASE text\"");
    std::string text;
    std::getline(fields >> std::ws, text);
    // For text without a visible character the search gives npos, and npos + 1 wraps to 0, so the
    // whole string is erased.
    text.erase(text.find_last_not_of(" \t") + 1);
    if (text.empty()) throw CaptionError("line " + std::to_string(number) + ": the caption has no text");
    // Empty rows are kept: "A||B" gives three rows, and check_caption later refuses the middle
    // one.
    for (size_t from = 0;;) {
      const size_t bar = text.find('|', from);
      caption.rows.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    captions.push_back(std::move(caption));
  }
  return captions;
}

std::vector<std::uint8_t> caption_source_file(const std::vector<Pair>& pairs) {
  std::vector<std::uint8_t> bytes(kFileHeader.begin(), kFileHeader.end());
  for (const Pair& pair : pairs) bytes.insert(bytes.end(), pair.begin(), pair.end());
  return bytes;
}

}  // namespace caption_maker
