// A small pop-on decoder, the oracle of the encoder's tests. It knows only
// what pop-on captions use (RCL, ENM, EOC, EDM, AOF, preambles, mid-row
// codes, tab offsets, characters) and works the bits out for itself; the character
// texts come from charset.h, which has tests of its own. Whatever else it
// meets, and every byte without odd parity, is listed as an error.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line21/charset.h"
#include "line21/parity.h"

namespace tamrix::test {

struct DecodedCell {
  std::string text;  // "" for a cell never written
  bool italic = false;
  bool underline = false;
};

struct DecodedRow {
  int row = 0;     // 1-15
  int column = 0;  // of the first written cell
  std::vector<DecodedCell> cells;

  // The row from its first to its last non-space cell, with <i> and <u>
  // around styled characters (the style of a space is not shown).
  std::string markup() const {
    std::string out;
    std::string spaces;
    bool italic = false;
    bool underline = false;
    bool started = false;
    auto close = [&] {
      if (underline) out += "</u>";
      if (italic) out += "</i>";
      italic = underline = false;
    };
    for (const DecodedCell& cell : cells) {
      if (cell.text == " " || cell.text.empty()) {
        if (started) spaces += " ";
        continue;
      }
      if (cell.italic != italic || cell.underline != underline) {
        close();
        out += spaces;
        spaces.clear();
        if (cell.italic) out += "<i>";
        if (cell.underline) out += "<u>";
        italic = cell.italic;
        underline = cell.underline;
      }
      out += spaces + cell.text;
      spaces.clear();
      started = true;
    }
    close();
    return out;
  }
  // Columns of the first and last non-space cells.
  std::pair<int, int> visible_span() const {
    int first = -1;
    int last = -1;
    for (size_t k = 0; k < cells.size(); ++k) {
      if (cells[k].text == " " || cells[k].text.empty()) continue;
      if (first < 0) first = column + static_cast<int>(k);
      last = column + static_cast<int>(k);
    }
    return {first, last};
  }
};

struct DecodedCaption {
  int64_t show_frame = 0;
  int64_t erase_frame = -1;  // -1: still on screen at the end
  std::vector<DecodedRow> rows;  // top to bottom
};

struct DecodeResult {
  std::vector<DecodedCaption> captions;
  std::vector<std::string> errors;
};

class PopOnTestDecoder {
 public:
  explicit PopOnTestDecoder(int channel) : channel_(channel) {}

  DecodeResult run(const std::vector<uint16_t>& pairs) {
    for (size_t k = 0; k < pairs.size(); ++k) frame(static_cast<int64_t>(k), pairs[k]);
    if (on_screen_) result_.captions.push_back(*on_screen_);
    return result_;
  }

 private:
  static constexpr int kColumns = 32;
  static constexpr int kRows = 15;
  using Grid = std::array<std::array<DecodedCell, kColumns>, kRows + 1>;

  void error(int64_t at, const std::string& what) {
    result_.errors.push_back("frame " + std::to_string(at) + ": " + what);
  }

  void frame(int64_t at, uint16_t pair) {
    const auto high = static_cast<uint8_t>(pair >> 8);
    const auto low = static_cast<uint8_t>(pair);
    if (!has_odd_parity(high) || !has_odd_parity(low)) error(at, "parity");
    const uint8_t first = high & 0x7F;
    const uint8_t second = low & 0x7F;
    if (first == 0 && second == 0) {
      last_control_ = 0;
      return;
    }
    if (first >= 0x10 && first <= 0x1F) {
      const uint16_t code = static_cast<uint16_t>(first << 8 | second);
      if (code == last_control_) {  // the second copy of a doubled code
        last_control_ = 0;
        return;
      }
      last_control_ = code;
      listening_ = ((first & 0x08) ? 2 : 1) == channel_;
      if (listening_) control(at, static_cast<uint8_t>(first & ~0x08), second);
      return;
    }
    last_control_ = 0;
    if (first < 0x20) {
      error(at, "not a character");
      return;
    }
    if (!listening_) return;
    put(at, std::string(basic_character(first)));
    if (second >= 0x20) {
      put(at, std::string(basic_character(second)));
    } else if (second != 0) {
      error(at, "not a character");
    }
  }

  void control(int64_t at, uint8_t first, uint8_t second) {
    if (second >= 0x40) {
      preamble(at, first, second);
    } else if (first == 0x14 && second == 0x20) {
      loading_ = true;
    } else if (first == 0x14 && second == 0x2E) {
      hidden_ = Grid{};
    } else if (first == 0x14 && second == 0x2F) {
      std::swap(shown_, hidden_);
      show(at);
    } else if (first == 0x14 && second == 0x22) {
      // Alarm off: does nothing; it stands between two equal special characters.
    } else if (first == 0x14 && second == 0x2C) {
      shown_ = Grid{};
      show(at);
    } else if (first == 0x17 && second >= 0x21 && second <= 0x23) {
      column_ = std::min(column_ + second - 0x20, kColumns - 1);
    } else if (first == 0x11 && second >= 0x20 && second <= 0x2F) {
      const int attribute = second >> 1 & 0x07;
      if (attribute != 0 && attribute != 7) error(at, "a colour");
      italic_ = attribute == 7;
      underline_ = (second & 0x01) != 0;
      put(at, " ");
    } else if (auto character = two_byte_character(first, second)) {
      if (character->replaces_previous && column_ > 0) --column_;
      put(at, std::string(character->text));
    } else {
      error(at, "unexpected code");
    }
  }

  void preamble(int64_t at, uint8_t first, uint8_t second) {
    constexpr int kRowOf[8][2] = {{11, 0}, {1, 2}, {3, 4}, {12, 13},
                                  {14, 15}, {5, 6}, {7, 8}, {9, 10}};
    const int row = kRowOf[first & 0x07][(second & 0x20) ? 1 : 0];
    if (row == 0) {
      error(at, "no such row");
      return;
    }
    const int attribute = second >> 1 & 0x0F;
    row_ = row;
    underline_ = (second & 0x01) != 0;
    italic_ = attribute == 7;
    column_ = attribute >= 8 ? (attribute - 8) * 4 : 0;
    if (attribute != 0 && attribute < 7) error(at, "a colour");
  }

  void put(int64_t at, const std::string& text) {
    if (!loading_) {
      error(at, "a character outside pop-on loading");
      return;
    }
    hidden_[row_][column_] = {text, italic_, underline_};
    column_ = std::min(column_ + 1, kColumns - 1);
  }

  void show(int64_t at) {
    if (on_screen_) {
      on_screen_->erase_frame = at;
      result_.captions.push_back(*on_screen_);
      on_screen_.reset();
    }
    DecodedCaption caption;
    caption.show_frame = at;
    for (int row = 1; row <= kRows; ++row) {
      int first = -1;
      int last = -1;
      for (int c = 0; c < kColumns; ++c) {
        if (shown_[row][c].text.empty()) continue;
        if (first < 0) first = c;
        last = c;
      }
      if (first < 0) continue;
      DecodedRow decoded{row, first, {}};
      for (int c = first; c <= last; ++c) decoded.cells.push_back(shown_[row][c]);
      caption.rows.push_back(decoded);
    }
    if (!caption.rows.empty()) on_screen_ = caption;
  }

  int channel_;
  bool listening_ = false;
  bool loading_ = false;
  uint16_t last_control_ = 0;
  int row_ = kRows;
  int column_ = 0;
  bool italic_ = false;
  bool underline_ = false;
  Grid shown_{};
  Grid hidden_{};
  std::optional<DecodedCaption> on_screen_;
  DecodeResult result_;
};

inline DecodeResult decode_pop_on(const std::vector<uint16_t>& pairs, int channel) {
  return PopOnTestDecoder(channel).run(pairs);
}

}  // namespace tamrix::test
