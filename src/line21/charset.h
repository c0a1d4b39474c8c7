// The line-21 character repertoire, both ways. Decoding turns a basic byte or
// a special/extended character pair (parity stripped) into UTF-8; encoding
// tells how to send a code point, and what to send instead of one that line 21
// lacks. The basic set is not ASCII: 0x2A, 0x5C, 0x5E-0x60 and 0x7B-0x7F are
// accented letters and signs, so ASCII * \ ^ _ { | } ~ go by the extended sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix {

enum class CharacterSet : uint8_t {
  kBasic,                     // one byte 0x20-0x7F
  kSpecial,                   // 0x11 (channel 2: 0x19), then 0x30-0x3F
  kExtendedSpanishFrench,     // 0x12 (0x1A), then 0x20-0x3F
  kExtendedPortugueseGerman,  // 0x13 (0x1B), then 0x20-0x3F
};

// How one character is sent. An extended character replaces the character
// before it on screen, so it is sent after `fallback`, the basic byte that a
// decoder without the extended sets shows instead.
struct CharacterCode {
  CharacterSet set = CharacterSet::kBasic;
  uint8_t byte = 0;      // the basic byte, or the second byte of a two-byte character
  uint8_t fallback = 0;  // extended sets only
  bool operator==(const CharacterCode&) const = default;
};

// A special or extended character pair as a decoder sees it.
struct TwoByteCharacter {
  CharacterSet set = CharacterSet::kSpecial;
  int channel = 1;                 // data channel 1 or 2
  std::string_view text;           // UTF-8
  bool replaces_previous = false;  // extended: overwrites the cell left of the cursor
};

// UTF-8 of a basic byte 0x20-0x7F (parity stripped); empty for any other byte.
std::string_view basic_character(uint8_t byte);
// The character of a pair (parity stripped) on either data channel; nullopt
// for a pair that is not a special or extended character (mid-row codes too).
std::optional<TwoByteCharacter> two_byte_character(uint8_t first, uint8_t second);
// UTF-8 of any code, without its fallback.
std::string_view character_text(const CharacterCode& code);

// First byte of a two-byte character of `set` (not kBasic) on data channel 1 or 2.
uint8_t character_set_first_byte(CharacterSet set, int channel);

// How to send `code_point`; nullopt when line 21 has no such character.
std::optional<CharacterCode> encode_character(char32_t code_point);
// Closest text made of line-21 characters for a code point outside the
// repertoire: ASCII quotes for typographic ones, "-" for dashes, "..." for
// an ellipsis, the base letter of an accented one, else "?".
std::string replacement_for(char32_t code_point);

// One character of the input sent as something else. `original` is the
// grapheme as it was, or "U+0007" / "byte 0xFF" for a control character or
// a byte that is not UTF-8, so that it can be printed.
struct CharacterReplacement {
  std::string original;
  std::string replacement;
  bool operator==(const CharacterReplacement&) const = default;
};

struct EncodedText {
  std::vector<CharacterCode> codes;  // one per screen cell
  std::vector<CharacterReplacement> replacements;  // in order of appearance, repeats included
};

// UTF-8 text as codes, a grapheme at a time: a letter followed by combining
// accents is taken as the precomposed letter, tabs as spaces, and invisible
// format characters (soft hyphen, zero-width space and joiners) are dropped.
EncodedText encode_text(std::string_view utf8);

}  // namespace tamrix
