// EIA-608 pop-on caption encoder for channel CC1, the core of caption_maker.
//
// Contract: encode_pop_on(captions, pair_count) returns exactly pair_count byte
// pairs, one per picture in the stream's coded order (the order in which
// tamrix hands them out in picture-counting mode). Caption i is loaded with
// RCL, ENM, one PAC per row and its characters, placed in the free pairs as
// late as possible before its show frame; its EOC stands at pair show_frame,
// its EDM at pair erase_frame. Every control code goes out twice in two
// consecutive pairs; all other pairs are the null pair 80 80. Every byte has
// odd parity. A caption that cannot be placed (too long for the gap before it,
// erased too early or after the next one shows, past the last pair, a
// character outside the basic North-American set) throws CaptionError naming
// the caption (1-based) or the script line.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace caption_maker {

using Pair = std::array<std::uint8_t, 2>;

inline constexpr Pair kNullPair = {0x80, 0x80};
inline constexpr int kMaxRows = 4;          // rows 12 to 15, the last row at the bottom
inline constexpr int kMaxRowLength = 32;    // characters per caption row
// The caption source file's header; tamrix reads and ignores it.
inline constexpr std::array<std::uint8_t, 4> kFileHeader = {0xFF, 0xFF, 0xFF, 0xFF};

// Control codes for channel CC1, before parity.
inline constexpr Pair kResumeCaptionLoading = {0x14, 0x20};
inline constexpr Pair kEraseNonDisplayedMemory = {0x14, 0x2E};
inline constexpr Pair kEndOfCaption = {0x14, 0x2F};
inline constexpr Pair kEraseDisplayedMemory = {0x14, 0x2C};

struct Caption {
  int show_frame = 0;   // pair index of its EOC
  int erase_frame = 0;  // pair index of its EDM
  std::vector<std::string> rows;
};

class CaptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The byte with bit 7 set or cleared so that it has an odd number of 1 bits.
std::uint8_t with_odd_parity(std::uint8_t seven_bits);

// Preamble address code (before parity) for a row 1..15 at column 0, white.
Pair preamble_address_code(int row);

std::vector<Pair> encode_pop_on(const std::vector<Caption>& captions, int pair_count);

// Script: one caption per line, "SHOW ERASE text", rows of the text split at
// '|'; blank lines and lines starting with '#' are skipped.
std::vector<Caption> parse_script(std::istream& script);

// The caption source file: kFileHeader, then the pairs.
std::vector<std::uint8_t> caption_source_file(const std::vector<Pair>& pairs);

}  // namespace caption_maker
