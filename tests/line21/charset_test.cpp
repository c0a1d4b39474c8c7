/*
 * Checks the mapping between Unicode text and line-21 character codes in both directions. A table
 * of known characters is encoded, decoded and read back as byte pairs on both channels, then a
 * sweep over the code ranges confirms that what decodes also encodes. The later tests cover what
 * has no code: replacements for single characters, then whole strings, where composing accents,
 * dropping marks and naming bad bytes meet. The tests share constant tables and set aliases but no
 * changing state, so they can run in any order.
 */
#include "line21/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrix {
namespace {

constexpr CharacterSet kBasic = CharacterSet::kBasic;
constexpr CharacterSet kSpecial = CharacterSet::kSpecial;
constexpr CharacterSet kSpanishFrench = CharacterSet::kExtendedSpanishFrench;
constexpr CharacterSet kPortugueseGerman = CharacterSet::kExtendedPortugueseGerman;

// The code holds the set, the byte sent in that set and a fallback. The fallback is 0 for basic
// and special characters. For extended ones it is the basic byte that stands in for the character,
// such as 'A' for Á.
struct EncodingCase {
  char32_t code_point;
  CharacterCode code;
  const char* decoded;  // what a decoder shows for it
};

// Ordinary ASCII, the basic set's own letters in place of ASCII signs, every
// special character, and the extended characters at the edges of each half
// of both sets, with the ASCII signs that only the extended sets carry.
const EncodingCase kEncodingCases[] = {
    {U'A', {kBasic, 0x41, 0}, "A"},
    {U'!', {kBasic, 0x21, 0}, "!"},
    {U'\'', {kBasic, 0x27, 0}, "'"},
    {U'\u2019', {kBasic, 0x27, 0}, "'"},  // the apostrophe as 0x27 is drawn
    {U'[', {kBasic, 0x5B, 0}, "["},
    {U'á', {kBasic, 0x2A, 0}, "á"},
    {U'é', {kBasic, 0x5C, 0}, "é"},
    {U'í', {kBasic, 0x5E, 0}, "í"},
    {U'ó', {kBasic, 0x5F, 0}, "ó"},
    {U'ú', {kBasic, 0x60, 0}, "ú"},
    {U'ç', {kBasic, 0x7B, 0}, "ç"},
    {U'÷', {kBasic, 0x7C, 0}, "÷"},
    {U'Ñ', {kBasic, 0x7D, 0}, "Ñ"},
    {U'ñ', {kBasic, 0x7E, 0}, "ñ"},
    {U'█', {kBasic, 0x7F, 0}, "█"},
    {U'®', {kSpecial, 0x30, 0}, "®"},
    {U'°', {kSpecial, 0x31, 0}, "°"},
    {U'½', {kSpecial, 0x32, 0}, "½"},
    {U'¿', {kSpecial, 0x33, 0}, "¿"},
    {U'™', {kSpecial, 0x34, 0}, "™"},
    {U'¢', {kSpecial, 0x35, 0}, "¢"},
    {U'£', {kSpecial, 0x36, 0}, "£"},
    {U'♪', {kSpecial, 0x37, 0}, "♪"},
    {U'à', {kSpecial, 0x38, 0}, "à"},
    {U'\u00A0', {kSpecial, 0x39, 0}, "\u00A0"},  // transparent space
    {U'è', {kSpecial, 0x3A, 0}, "è"},
    {U'â', {kSpecial, 0x3B, 0}, "â"},
    {U'ê', {kSpecial, 0x3C, 0}, "ê"},
    {U'î', {kSpecial, 0x3D, 0}, "î"},
    {U'ô', {kSpecial, 0x3E, 0}, "ô"},
    {U'û', {kSpecial, 0x3F, 0}, "û"},
    {U'Á', {kSpanishFrench, 0x20, 'A'}, "Á"},
    {U'ü', {kSpanishFrench, 0x25, 'u'}, "ü"},
    {U'‘', {kSpanishFrench, 0x26, '\''}, "‘"},
    {U'¡', {kSpanishFrench, 0x27, '!'}, "¡"},
    {U'*', {kSpanishFrench, 0x28, '+'}, "*"},
    {U'—', {kSpanishFrench, 0x2A, '-'}, "—"},
    {U'©', {kSpanishFrench, 0x2B, 'c'}, "©"},
    {U'℠', {kSpanishFrench, 0x2C, 's'}, "℠"},
    {U'•', {kSpanishFrench, 0x2D, '.'}, "•"},
    {U'“', {kSpanishFrench, 0x2E, '"'}, "“"},
    {U'”', {kSpanishFrench, 0x2F, '"'}, "”"},
    {U'À', {kSpanishFrench, 0x30, 'A'}, "À"},
    {U'Ç', {kSpanishFrench, 0x32, 'C'}, "Ç"},
    {U'ù', {kSpanishFrench, 0x3C, 'u'}, "ù"},
    {U'«', {kSpanishFrench, 0x3E, '"'}, "«"},
    {U'»', {kSpanishFrench, 0x3F, '"'}, "»"},
    {U'Ã', {kPortugueseGerman, 0x20, 'A'}, "Ã"},
    {U'õ', {kPortugueseGerman, 0x28, 'o'}, "õ"},
    {U'{', {kPortugueseGerman, 0x29, '('}, "{"},
    {U'}', {kPortugueseGerman, 0x2A, ')'}, "}"},
    {U'\\', {kPortugueseGerman, 0x2B, '/'}, "\\"},
    {U'^', {kPortugueseGerman, 0x2C, '\''}, "^"},
    {U'_', {kPortugueseGerman, 0x2D, '-'}, "_"},
    {U'|', {kPortugueseGerman, 0x2E, '!'}, "|"},
    {U'~', {kPortugueseGerman, 0x2F, '-'}, "~"},
    {U'Ä', {kPortugueseGerman, 0x30, 'A'}, "Ä"},
    {U'ß', {kPortugueseGerman, 0x34, 's'}, "ß"},
    {U'¥', {kPortugueseGerman, 0x35, 'Y'}, "¥"},
    {U'¤', {kPortugueseGerman, 0x36, '$'}, "¤"},
    {U'¦', {kPortugueseGerman, 0x37, '!'}, "¦"},
    {U'Å', {kPortugueseGerman, 0x38, 'A'}, "Å"},
    {U'ø', {kPortugueseGerman, 0x3B, 'o'}, "ø"},
    {U'┌', {kPortugueseGerman, 0x3C, '+'}, "┌"},
    {U'┘', {kPortugueseGerman, 0x3F, '+'}, "┘"},
};

// Encoding must give the full code, fallback included in the table, and decoding must give the
// text back. U+2019 and the plain apostrophe share code 0x27, so decoded is kept apart from
// code_point: both come back as a plain apostrophe.
TEST(Charset, EncodesEachSetAndDecodesBack) {
  for (const EncodingCase& c : kEncodingCases) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(encode_character(c.code_point), c.code);
    EXPECT_EQ(character_text(c.code), c.decoded);
    // A basic character is one byte of its own. The other sets need a first byte that names the
    // set and channel, so they are read as a pair, once for each channel.
    if (c.code.set == kBasic) {
      EXPECT_EQ(basic_character(c.code.byte), c.decoded);
    } else {
      for (int channel : {1, 2}) {
        const auto decoded =
            two_byte_character(character_set_first_byte(c.code.set, channel), c.code.byte);
        // The assertion stops the test here, because the next lines read through the optional.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->text, c.decoded);
        EXPECT_EQ(decoded->channel, channel);
        // An extended character takes the place of the fallback sent just before it, while a
        // special character stands alone and must leave the previous one in place.
        EXPECT_EQ(decoded->replaces_previous, c.code.set != kSpecial);
      }
    }
  }
}

// Channel 2 is channel 1 with bit 0x08 set: 0x11 becomes 0x19, 0x12 becomes 0x1A and 0x13 becomes
// 0x1B.
TEST(Charset, FirstBytesCarryTheChannelBit) {
  EXPECT_EQ(character_set_first_byte(kSpecial, 1), 0x11);
  EXPECT_EQ(character_set_first_byte(kSpanishFrench, 1), 0x12);
  EXPECT_EQ(character_set_first_byte(kPortugueseGerman, 1), 0x13);
  EXPECT_EQ(character_set_first_byte(kSpecial, 2), 0x19);
  EXPECT_EQ(character_set_first_byte(kSpanishFrench, 2), 0x1A);
  EXPECT_EQ(character_set_first_byte(kPortugueseGerman, 2), 0x1B);
}

// Every code decodes to one character that encodes to the same code, except
// the extended plain quote, which the basic apostrophe already sends.
TEST(Charset, EveryCodeRoundTrips) {
  // The ranges give 96 basic, 16 special and 2 x 32 extended codes, 176 in all.
  std::vector<CharacterCode> codes;
  for (int byte = 0x20; byte <= 0x7F; ++byte) {
    codes.push_back({kBasic, static_cast<uint8_t>(byte), 0});
  }
  for (int byte = 0x30; byte <= 0x3F; ++byte) {
    codes.push_back({kSpecial, static_cast<uint8_t>(byte), 0});
  }
  for (CharacterSet set : {kSpanishFrench, kPortugueseGerman}) {
    for (int byte = 0x20; byte <= 0x3F; ++byte) {
      // The fallback is left at 0 here, since the test derives the text from set and byte. The
      // real fallback comes from the encoder and is checked further down.
      codes.push_back({set, static_cast<uint8_t>(byte), 0});
    }
  }
  for (const CharacterCode& code : codes) {
    const std::string text(character_text(code));
    SCOPED_TRACE(text);
    const EncodedText encoded = encode_text(text);
    // One code decodes to one character, so its text must encode to exactly one code. The
    // assertion also guards the reads of codes[0] below.
    ASSERT_EQ(encoded.codes.size(), 1u);
    EXPECT_TRUE(encoded.replacements.empty());
    CharacterCode expected = code;
    // This code decodes to the plain apostrophe, which the encoder sends as basic 0x27, so the
    // expected code moves to the basic set.
    if (code.set == kSpanishFrench && code.byte == 0x29) expected = {kBasic, 0x27, 0};
    // Set and byte are compared one by one because the codes built above carry no fallback, while
    // the encoder fills one in.
    EXPECT_EQ(encoded.codes[0].set, expected.set);
    EXPECT_EQ(encoded.codes[0].byte, expected.byte);
    // The test looks at expected, not code, so the quote that moved to the basic set is not asked
    // for a fallback.
    if (expected.set != kBasic && expected.set != kSpecial) {
      // The fallback is a basic byte that shows as itself (an ASCII sign).
      const std::string fallback(basic_character(encoded.codes[0].fallback));
      // Size 1 rules out the basic bytes that differ from ASCII: 0x2A shows as á, which takes two
      // bytes in UTF-8. The next check then makes sure that the one byte left equals the code.
      ASSERT_EQ(fallback.size(), 1u);
      EXPECT_EQ(static_cast<uint8_t>(fallback[0]), encoded.codes[0].fallback);
    }
  }
}

// Several pairs share a first byte with a character set and differ in the second byte alone.
// Special characters need 0x30 to 0x3F after 0x11, so 0x20 and 0x2F fail; extended ones need 0x20
// to 0x3F, so 0x1F and 0x40 fall just outside.
TEST(Charset, PairsThatAreNoCharacterDecodeToNothing) {
  struct Pair {
    uint8_t first, second;
  };
  const Pair kNotCharacters[] = {
      {0x11, 0x20},  // mid-row white
      {0x11, 0x2F},  // mid-row italics underline
      {0x19, 0x2E},  // mid-row, channel 2
      {0x14, 0x2F},  // end of caption
      {0x12, 0x40},  // preamble
      {0x13, 0x1F},
      {0x17, 0x21},  // tab offset
      {0x41, 0x42},  // characters
  };
  for (const Pair& pair : kNotCharacters) {
    // The bytes are turned into int for the message, since a uint8_t would be streamed as a
    // character.
    EXPECT_FALSE(two_byte_character(pair.first, pair.second).has_value())
        << std::hex << int{pair.first} << " " << int{pair.second};
  }
  // These are the neighbours of the basic range 0x20 to 0x7F, one below and one above.
  EXPECT_EQ(basic_character(0x1F), "");
  EXPECT_EQ(basic_character(0x80), "");
}

// A replacement may be longer than what it replaces, as "..." or "EUR", and may use a special
// character, as ♪ for U+266B. A question mark stands where nothing is close.
TEST(Charset, ReplacesWithTheClosestCharacters) {
  struct Case {
    char32_t code_point;
    const char* replacement;
  };
  const Case kCases[] = {
      {U'`', "'"},        {U'\u201A', ","},   {U'\u201E', "\""},  {U'\u2032', "'"},
      {U'\u2013', "-"},   {U'\u2010', "-"},   {U'\u2212', "-"},   {U'\u2015', "-"},
      {U'\u2026', "..."}, {U'\u00BC', "1/4"}, {U'\u00D7', "x"},   {U'\u00C6', "AE"},
      {U'\u0153', "oe"},  {U'\u0101', "a"},   {U'\u010C', "C"},   {U'\u0142', "l"},
      {U'\u0151', "o"},   {U'\u017E', "z"},   {U'\u00FD', "y"},   {U'\u00FF', "y"},
      {U'\u2003', " "},   {U'\uFF0A', "*"},   {U'\uFF21', "A"},   {U'\u266B', "♪"},
      {U'\u20AC', "EUR"}, {U'\u263A', "?"},   {U'\u4E2D', "?"},   {U'\u0416', "?"},
  };
  for (const Case& c : kCases) {
    // The character must have no code of its own, or the case would not exercise a replacement.
    EXPECT_FALSE(encode_character(c.code_point).has_value()) << c.replacement;
    EXPECT_EQ(replacement_for(c.code_point), c.replacement);
    // A replacement is made of line-21 characters only.
    EXPECT_TRUE(encode_text(c.replacement).replacements.empty()) << c.replacement;
  }
}

// Covers characters with a code from the basic, special and extended sets, which must come back
// unchanged.
TEST(Charset, ACharacterOfTheSetIsItsOwnReplacement) {
  EXPECT_EQ(replacement_for(U'A'), "A");
  EXPECT_EQ(replacement_for(U'é'), "é");
  EXPECT_EQ(replacement_for(U'♪'), "♪");
  EXPECT_EQ(replacement_for(U'┘'), "┘");
}

// Joins the text of the codes and leaves fallbacks out, so an extended character counts once, as
// the viewer finally sees it.
std::string text_of(const EncodedText& encoded) {
  std::string text;
  for (const CharacterCode& code : encoded.codes) text += character_text(code);
  return text;
}

// A base letter and its accents are replaced as one unit: e with two acute accents gives one "e"
// and one entry that names the whole sequence. Composing e and U+0301 to é is no replacement and
// leaves the list empty.
TEST(Charset, EncodesTextAGraphemeAtATime) {
  struct Case {
    const char* name;
    std::string input;
    std::string shown;
    std::vector<CharacterReplacement> replacements;
  };
  // The literal for the control character is split before "b" because a hex escape takes in every
  // hex digit after it: "\x07b" would be the single character 0x7B.
  const Case kCases[] = {
      {"ascii", "Hello, world!", "Hello, world!", {}},
      {"decomposed accents are composed", "e\u0301te\u0301 Cafe\u0300 A\u030A", "été Cafè Å", {}},
      {"an accent with no such letter falls to the base", "o\u0306!", "o!", {{"o\u0306", "o"}}},
      {"two accents fall to the base", "e\u0301\u0301", "e",
       {{"e\u0301\u0301", "e"}}},
      {"a composed letter outside the set", "y\u0301", "y", {{"y\u0301", "y"}}},
      {"a lone accent", "\u0301a", "?a", {{"\u0301", "?"}}},
      {"variation selectors are ignored", "\u266A\uFE0F", "♪", {}},
      {"invisible format characters are dropped", "co\u00ADop\u200B", "coop", {}},
      {"a tab is a space", "a\tb", "a b", {}},
      {"control characters are named", "a\x07" "b", "a?b", {{"U+0007", "?"}}},
      {"bytes that are not UTF-8 are named", "a\xFF\xC3", "a??",
       {{"byte 0xFF", "?"}, {"byte 0xC3", "?"}}},
      {"an overlong form is not UTF-8", "\xC0\xAF", "??", {{"byte 0xC0", "?"}, {"byte 0xAF", "?"}}},
      {"replacements are listed in order, repeats too", "\u2026 \u2013 \u2026", "... - ...",
       {{"\u2026", "..."}, {"\u2013", "-"}, {"\u2026", "..."}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const EncodedText encoded = encode_text(c.input);
    EXPECT_EQ(text_of(encoded), c.shown);
    // The whole list is compared, so order, repeats and the names given to unprintable input all
    // count.
    EXPECT_EQ(encoded.replacements, c.replacements);
  }
}

}  // namespace
}  // namespace tamrix
