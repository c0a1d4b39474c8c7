#include "line21/charset.h"

#include <array>
#include <cstdio>
#include <unordered_map>

namespace tamrix {
namespace {

// Byte ranges of the sets, parity stripped. The first byte of a two-byte
// character names its set; data channel 2 has kChannelTwoBit set in it.
constexpr uint8_t kBasicFirst = 0x20;
constexpr uint8_t kBasicLast = 0x7F;
constexpr uint8_t kSpecialFirstByte = 0x11;
constexpr uint8_t kExtendedSpanishFrenchFirstByte = 0x12;
constexpr uint8_t kExtendedPortugueseGermanFirstByte = 0x13;
// Setting this bit turns a channel 1 first byte into its channel 2 twin: 0x11 becomes 0x19, 0x12
// becomes 0x1A and 0x13 becomes 0x1B.
constexpr uint8_t kChannelTwoBit = 0x08;
constexpr uint8_t kSpecialSecondFirst = 0x30;  // 0x30-0x3F; 0x20-0x2F are mid-row codes
constexpr uint8_t kExtendedSecondFirst = 0x20;  // 0x20-0x3F
// The counts size the tables and also bound the second byte in two_byte_character(). A table with
// fewer entries than its count would end in null pointers, which encoding_table() would then try
// to read as text.
constexpr size_t kSpecialCount = 16;
constexpr size_t kExtendedCount = 32;

// Basic set, bytes 0x20-0x7F. ASCII except at 0x2A, 0x5C, 0x5E-0x60 and
// 0x7B-0x7F. 0x27 is drawn as a right single quote; it is the apostrophe.
constexpr std::array<const char*, kBasicLast - kBasicFirst + 1> kBasicSet = {
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "á", "+", ",", "-", ".", "/",  // 0x20
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<", "=", ">", "?",  // 0x30
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",  // 0x40
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "é", "]", "í", "ó",  // 0x50
    "ú", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",  // 0x60
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "ç", "÷", "Ñ", "ñ", "█",  // 0x70
};

// Special characters, second byte 0x30-0x3F after 0x11 / 0x19. 0x39 is the
// transparent space: a cell that shows the picture through, kept as a
// no-break space so that it survives as a visible gap.
constexpr std::array<const char*, kSpecialCount> kSpecialSet = {
    "®", "°", "½", "¿", "™", "¢", "£", "♪", "à", "\u00A0", "è", "â", "ê", "î", "ô", "û",
};

// One character of an extended set; its second byte is not stored but follows from its position,
// so entries must not be reordered.
struct ExtendedEntry {
  // Must be exactly one code point in UTF-8, because encoding_table() takes only the first as the
  // key.
  const char* text;
  char fallback;  // what a decoder without the extended sets keeps showing
};

// Extended Spanish, miscellaneous and French, second byte 0x20-0x3F after
// 0x12 / 0x1A.
constexpr std::array<ExtendedEntry, kExtendedCount> kExtendedSpanishFrenchSet = {{
    {"Á", 'A'}, {"É", 'E'}, {"Ó", 'O'}, {"Ú", 'U'}, {"Ü", 'U'}, {"ü", 'u'}, {"‘", '\''},  // 0x20
    {"¡", '!'}, {"*", '+'}, {"'", '\''}, {"—", '-'}, {"©", 'c'}, {"℠", 's'}, {"•", '.'},
    {"“", '"'}, {"”", '"'},
    {"À", 'A'}, {"Â", 'A'}, {"Ç", 'C'}, {"È", 'E'}, {"Ê", 'E'}, {"Ë", 'E'}, {"ë", 'e'},  // 0x30
    {"Î", 'I'}, {"Ï", 'I'}, {"ï", 'i'}, {"Ô", 'O'}, {"Ù", 'U'}, {"ù", 'u'}, {"Û", 'U'},
    {"«", '"'}, {"»", '"'},
}};

// Extended Portuguese, German and Danish, second byte 0x20-0x3F after
// 0x13 / 0x1B. 0x2E is the ASCII vertical line, 0x37 the broken bar.
constexpr std::array<ExtendedEntry, kExtendedCount> kExtendedPortugueseGermanSet = {{
    {"Ã", 'A'}, {"ã", 'a'}, {"Í", 'I'}, {"Ì", 'I'}, {"ì", 'i'}, {"Ò", 'O'}, {"ò", 'o'},  // 0x20
    {"Õ", 'O'}, {"õ", 'o'}, {"{", '('}, {"}", ')'}, {"\\", '/'}, {"^", '\''}, {"_", '-'},
    {"|", '!'}, {"~", '-'},
    {"Ä", 'A'}, {"ä", 'a'}, {"Ö", 'O'}, {"ö", 'o'}, {"ß", 's'}, {"¥", 'Y'}, {"¤", '$'},  // 0x30
    {"¦", '!'}, {"Å", 'A'}, {"å", 'a'}, {"Ø", 'O'}, {"ø", 'o'}, {"┌", '+'}, {"┐", '+'},
    {"└", '+'}, {"┘", '+'},
}};

// Code points sent as a repertoire character that decodes to another one:
// the typographic apostrophe is what 0x27 looks like on screen, and the box
// drawing lines are how some decoders render the em dash and broken bar.
struct Alias {
  char32_t code_point;
  CharacterCode code;
};
// These work for encoding only: U+2019 is sent as 0x27, which decodes to the plain apostrophe. The
// byte and fallback repeat those of the table entry meant, so they must be changed together with
// it.
constexpr Alias kAliases[] = {
    {U'\u2019', {CharacterSet::kBasic, 0x27, 0}},
    {U'\u2500', {CharacterSet::kExtendedSpanishFrench, 0x2A, '-'}},
    {U'\u2502', {CharacterSet::kExtendedPortugueseGerman, 0x37, '!'}},
};

// Stand-ins for code points outside the repertoire. Every replacement is
// made of repertoire characters only.
struct Replacement {
  char32_t code_point;
  const char* text;
};
// Searched from the front, so the first entry for a code point wins. A character that the sets
// already hold never gets this far, and a replacement character without a code would be dropped by
// append_codes().
constexpr Replacement kReplacements[] = {
    {U'`', "'"},        {U'\u00A8', "\""},  {U'\u00AA', "a"},   {U'\u00AC', "-"},
    {U'\u00AF', "-"},   {U'\u00B1', "+/-"}, {U'\u00B2', "2"},   {U'\u00B3', "3"},
    {U'\u00B4', "'"},   {U'\u00B5', "u"},   {U'\u00B7', "."},   {U'\u00B8', ","},
    {U'\u00B9', "1"},   {U'\u00BA', "o"},   {U'\u00BC', "1/4"}, {U'\u00BE', "3/4"},
    {U'\u00C6', "AE"},  {U'\u00D0', "D"},   {U'\u00D7', "x"},   {U'\u00DE', "Th"},
    {U'\u00E6', "ae"},  {U'\u00F0', "d"},   {U'\u00FE', "th"},  {U'\u0132', "IJ"},
    {U'\u0133', "ij"},  {U'\u0152', "OE"},  {U'\u0153', "oe"},  {U'\u02BC', "'"},
    {U'\u02C6', "^"},   {U'\u02DC', "~"},   {U'\u2010', "-"},   {U'\u2011', "-"},
    {U'\u2012', "-"},   {U'\u2013', "-"},   {U'\u2015', "-"},   {U'\u2043', "-"},
    {U'\u2212', "-"},   {U'\uFE58', "-"},   {U'\uFE63', "-"},   
    {U'\u201A', ","},   {U'\u201B', "'"},     
    {U'\u201E', "\""},  {U'\u201F', "\""},  {U'\u2032', "'"},   {U'\u2033', "\""},
    {U'\u2039', "<"},   {U'\u203A', ">"},   {U'\u2020', "+"},   {U'\u2024', "."},
    {U'\u2025', ".."},  {U'\u2026', "..."}, {U'\u20AC', "EUR"}, {U'\u266B', "♪"},
    {U'\u266C', "♪"},   {U'\u25A0', "█"},   
};

// Latin Extended-A, U+0100-U+017F, as base letters; '*' marks the ligatures,
// which have entries in kReplacements.
constexpr std::string_view kLatinExtendedABase =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIi**JjKkkLlLlLlL"
    "lLlNnNnNnnNnOoOoOo**RrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// The distance from here is the index into the string above: U+0107 is entry 7, which gives 'c'.
constexpr char32_t kLatinExtendedAFirst = U'\u0100';

// Latin letters with one accent, as base letter and combining accent: used
// to compose a decomposed letter and to find the base of one line 21 lacks.
struct Composition {
  char32_t composed;
  char base;
  char32_t accent;
};
constexpr char32_t kGrave = U'\u0300', kAcute = U'\u0301', kCircumflex = U'\u0302',
                   kTilde = U'\u0303', kDiaeresis = U'\u0308', kRing = U'\u030A',
                   kCedilla = U'\u0327';
constexpr Composition kCompositions[] = {
    {U'À', 'A', kGrave},      {U'È', 'E', kGrave},      {U'Ì', 'I', kGrave},
    {U'Ò', 'O', kGrave},      {U'Ù', 'U', kGrave},      {U'à', 'a', kGrave},
    {U'è', 'e', kGrave},      {U'ì', 'i', kGrave},      {U'ò', 'o', kGrave},
    {U'ù', 'u', kGrave},      {U'Á', 'A', kAcute},      {U'É', 'E', kAcute},
    {U'Í', 'I', kAcute},      {U'Ó', 'O', kAcute},      {U'Ú', 'U', kAcute},
    {U'Ý', 'Y', kAcute},      {U'á', 'a', kAcute},      {U'é', 'e', kAcute},
    {U'í', 'i', kAcute},      {U'ó', 'o', kAcute},      {U'ú', 'u', kAcute},
    {U'ý', 'y', kAcute},      {U'Â', 'A', kCircumflex}, {U'Ê', 'E', kCircumflex},
    {U'Î', 'I', kCircumflex}, {U'Ô', 'O', kCircumflex}, {U'Û', 'U', kCircumflex},
    {U'â', 'a', kCircumflex}, {U'ê', 'e', kCircumflex}, {U'î', 'i', kCircumflex},
    {U'ô', 'o', kCircumflex}, {U'û', 'u', kCircumflex}, {U'Ã', 'A', kTilde},
    {U'Ñ', 'N', kTilde},      {U'Õ', 'O', kTilde},      {U'ã', 'a', kTilde},
    {U'ñ', 'n', kTilde},      {U'õ', 'o', kTilde},      {U'Ä', 'A', kDiaeresis},
    {U'Ë', 'E', kDiaeresis},  {U'Ï', 'I', kDiaeresis},  {U'Ö', 'O', kDiaeresis},
    {U'Ü', 'U', kDiaeresis},  {U'ä', 'a', kDiaeresis},  {U'ë', 'e', kDiaeresis},
    {U'ï', 'i', kDiaeresis},  {U'ö', 'o', kDiaeresis},  {U'ü', 'u', kDiaeresis},
    {U'ÿ', 'y', kDiaeresis},  {U'Å', 'A', kRing},       {U'å', 'a', kRing},
    {U'Ç', 'C', kCedilla},    {U'ç', 'c', kCedilla},
};

// These lie inside the ranges of is_combining(), so a selector is taken in with the character
// before it; encode_text() then leaves it out of the accents.
constexpr char32_t kVariationSelectorFirst = U'\uFE00', kVariationSelectorLast = U'\uFE0F';

// Marks that belong to the character before them; encode_text() gathers them behind their base, so
// that a mark gets no cell of its own there.
bool is_combining(char32_t c) {
  return (c >= U'\u0300' && c <= U'\u036F') || (c >= U'\u1AB0' && c <= U'\u1AFF') ||
         (c >= U'\u1DC0' && c <= U'\u1DFF') || (c >= U'\u20D0' && c <= U'\u20FF') ||
         (c >= U'\uFE00' && c <= U'\uFE0F') || (c >= U'\uFE20' && c <= U'\uFE2F');
}

// Characters that take no cell: dropped without a word.
bool is_invisible(char32_t c) {
  // Soft hyphen, zero-width characters and direction marks, word joiner and byte order mark.
  return c == U'\u00AD' || (c >= U'\u200B' && c <= U'\u200F') || c == U'\u2060' ||
         c == U'\uFEFF';
}

// Tab counts as a control here as well, so encode_text() has to deal with a plain tab before it
// asks this.
bool is_control(char32_t c) { return c < U' ' || (c >= U'\u007F' && c <= U'\u009F'); }

// Spaces of other widths, which become a plain space. The no-break space U+00A0 is not among them
// because the special set has a code for it.
bool is_space_separator(char32_t c) {
  return (c >= U'\u2000' && c <= U'\u200A') || c == U'\u202F' || c == U'\u205F' ||
         c == U'\u3000';
}

constexpr char32_t kFullwidthFirst = U'\uFF01', kFullwidthLast = U'\uFF5E';
// The fullwidth forms follow the order of ASCII, so one subtraction is enough: U+FF21 less 0xFEE0
// is U+0041, 'A'.
constexpr char32_t kFullwidthOffset = kFullwidthFirst - U'!';

// The defaults describe a malformed sequence: not valid, and one byte long, so that a caller
// adding `length` still moves on and tries again at the very next byte.
struct Utf8Step {
  char32_t code_point = 0;
  size_t length = 1;
  bool valid = false;
};

// UTF-8: a lead byte of the form `tag` under `mask` starts a sequence of
// `length` bytes; each byte after it is 10xxxxxx and adds six bits.
struct Utf8Form {
  uint8_t mask;
  uint8_t tag;
  size_t length;
  char32_t least;  // smaller values in this form are overlong
};
// Ordered from short to long; append_utf8() relies on this to pick the shortest form that holds a
// value.
constexpr Utf8Form kUtf8Forms[] = {
    {0xE0, 0xC0, 2, 0x80},     // 110xxxxx
    {0xF0, 0xE0, 3, 0x800},    // 1110xxxx
    {0xF8, 0xF0, 4, 0x10000},  // 11110xxx
};
constexpr uint8_t kAsciiLimit = 0x80;
constexpr uint8_t kContinuationMask = 0xC0;
constexpr uint8_t kContinuationTag = 0x80;
constexpr uint8_t kContinuationBits = 0x3F;
constexpr int kContinuationShift = 6;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800, kSurrogateLast = 0xDFFF;

// Decodes the sequence that starts at `at`, which must lie inside `s`. For C3 A9 the two-byte form
// matches, the lead leaves 3, and 3 << 6 | 0x29 gives U+00E9. A stray continuation byte matches no
// form and comes back as invalid.
Utf8Step next_code_point(std::string_view s, size_t at) {
  const auto lead = static_cast<uint8_t>(s[at]);
  if (lead < kAsciiLimit) return {lead, 1, true};
  for (const Utf8Form& form : kUtf8Forms) {
    if ((lead & form.mask) != form.tag) continue;
    // A sequence cut off by the end of the text is malformed; this test also keeps the loop below
    // from reading past the end.
    if (at + form.length > s.size()) return {};
    char32_t value = lead & static_cast<uint8_t>(~form.mask);
    for (size_t k = 1; k < form.length; ++k) {
      const auto byte = static_cast<uint8_t>(s[at + k]);
      if ((byte & kContinuationMask) != kContinuationTag) return {};
      value = value << kContinuationShift | (byte & kContinuationBits);
    }
    const bool surrogate = value >= kSurrogateFirst && value <= kSurrogateLast;
    // Overlong forms are refused, so each code point has one spelling only: C0 80 would give 0,
    // below the least value 0x80 of its form. Surrogates and values above U+10FFFF are no
    // characters.
    if (value < form.least || value > kLastCodePoint || surrogate) return {};
    return {value, form.length, true};
  }
  return {};
}

// Appends `c` in its shortest form; a value too large for four bytes adds nothing. U+266A needs
// more than the 11 bits of the two-byte form, so it takes three bytes: E2, 99, AA.
void append_utf8(std::string& out, char32_t c) {
  if (c < kAsciiLimit) {
    out += static_cast<char>(c);
    return;
  }
  for (const Utf8Form& form : kUtf8Forms) {
    const int length = static_cast<int>(form.length);
    const int shift = kContinuationShift * (length - 1);
    const int lead_bits = 7 - length;  // the x bits of the lead byte
    // The form holds shift + lead_bits bits: 11, 16 or 21. If anything is left above them, the
    // next longer form is tried.
    if (c >> (shift + lead_bits) != 0) continue;
    out += static_cast<char>(form.tag | c >> shift);
    for (int s = shift - kContinuationShift; s >= 0; s -= kContinuationShift) {
      out += static_cast<char>(kContinuationTag | (c >> s & kContinuationBits));
    }
    return;
  }
}

// For table entries, which hold one character each; the text must not be empty.
char32_t only_code_point(std::string_view text) { return next_code_point(text, 0).code_point; }

// The map is built once, on the first call, and lives until the program ends, so the reference
// stays good.
const std::unordered_map<char32_t, CharacterCode>& encoding_table() {
  static const std::unordered_map<char32_t, CharacterCode> table = [] {
    std::unordered_map<char32_t, CharacterCode> table;
    auto* map = &table;
    // Cheapest set first: a character in two sets goes by the earlier one.
    for (size_t k = 0; k < kBasicSet.size(); ++k) {
      const auto byte = static_cast<uint8_t>(kBasicFirst + k);
      // emplace() leaves a key that is already there alone, and that is what makes the order of
      // these loops matter: the apostrophe is also in the Spanish and French set at 0x29, but
      // keeps its basic code 0x27.
      map->emplace(only_code_point(kBasicSet[k]), CharacterCode{CharacterSet::kBasic, byte, 0});
    }
    for (size_t k = 0; k < kSpecialSet.size(); ++k) {
      const auto byte = static_cast<uint8_t>(kSpecialSecondFirst + k);
      map->emplace(only_code_point(kSpecialSet[k]), CharacterCode{CharacterSet::kSpecial, byte, 0});
    }
    const std::pair<CharacterSet, const std::array<ExtendedEntry, kExtendedCount>*> sets[] = {
        {CharacterSet::kExtendedSpanishFrench, &kExtendedSpanishFrenchSet},
        {CharacterSet::kExtendedPortugueseGerman, &kExtendedPortugueseGermanSet}};
    for (const auto& [set, entries] : sets) {
      for (size_t k = 0; k < entries->size(); ++k) {
        const ExtendedEntry& entry = (*entries)[k];
        const auto byte = static_cast<uint8_t>(kExtendedSecondFirst + k);
        // Only extended characters carry a fallback; the codes of the two sets above have 0 in its
        // place.
        map->emplace(only_code_point(entry.text),
                     CharacterCode{set, byte, static_cast<uint8_t>(entry.fallback)});
      }
    }
    // Coming last, an alias cannot displace a character that one of the sets holds itself.
    for (const Alias& alias : kAliases) map->emplace(alias.code_point, alias.code);
    return table;
  }();
  return table;
}

// `format` must take one unsigned value, and its result must fit in 15 characters, or snprintf
// cuts it short.
std::string hex_name(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Appends the codes of repertoire text (a replacement).
void append_codes(std::vector<CharacterCode>& codes, std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Utf8Step step = next_code_point(text, at);
    at += step.length;
    // A code point without a code is left out silently, so the text passed in has to keep to the
    // repertoire.
    if (auto code = encode_character(step.code_point)) codes.push_back(*code);
  }
}

}  // namespace

// Expects the parity bit to be stripped already: 0xC1, an 'A' with its parity bit set, is out of
// range and gives an empty view, as do the control bytes below 0x20.
std::string_view basic_character(uint8_t byte) {
  if (byte < kBasicFirst || byte > kBasicLast) return {};
  return kBasicSet[byte - kBasicFirst];
}

// The channel bit is split off first, so both channels share the tables: 0x19 0x37 is channel 2,
// set byte 0x11, entry 7, the music note. Pairs that name no character, control codes among them,
// give nullopt.
std::optional<TwoByteCharacter> two_byte_character(uint8_t first, uint8_t second) {
  const int channel = (first & kChannelTwoBit) ? 2 : 1;
  const auto set_byte = static_cast<uint8_t>(first & ~kChannelTwoBit);
  if (set_byte == kSpecialFirstByte && second >= kSpecialSecondFirst &&
      second < kSpecialSecondFirst + kSpecialCount) {
    return TwoByteCharacter{CharacterSet::kSpecial, channel,
                            kSpecialSet[second - kSpecialSecondFirst], false};
  }
  // A 0x11 pair with a second byte of 0x20 to 0x2F passes this test but matches neither set below,
  // so it ends as nullopt too.
  if (second < kExtendedSecondFirst || second >= kExtendedSecondFirst + kExtendedCount) {
    return std::nullopt;
  }
  if (set_byte == kExtendedSpanishFrenchFirstByte) {
    return TwoByteCharacter{CharacterSet::kExtendedSpanishFrench, channel,
                            kExtendedSpanishFrenchSet[second - kExtendedSecondFirst].text, true};
  }
  if (set_byte == kExtendedPortugueseGermanFirstByte) {
    return TwoByteCharacter{CharacterSet::kExtendedPortugueseGerman, channel,
                            kExtendedPortugueseGermanSet[second - kExtendedSecondFirst].text, true};
  }
  return std::nullopt;
}

std::string_view character_text(const CharacterCode& code) {
  if (code.set == CharacterSet::kBasic) return basic_character(code.byte);
  // The text does not depend on the channel, so channel 1 stands for both.
  const auto character = two_byte_character(character_set_first_byte(code.set, 1), code.byte);
  return character ? character->text : std::string_view{};
}

// Any channel other than 2 is treated as channel 1. The basic set has no first byte, which the
// result 0 stands for.
uint8_t character_set_first_byte(CharacterSet set, int channel) {
  const uint8_t channel_bit = channel == 2 ? kChannelTwoBit : 0;
  switch (set) {
    case CharacterSet::kSpecial:
      return kSpecialFirstByte | channel_bit;
    case CharacterSet::kExtendedSpanishFrench:
      return kExtendedSpanishFrenchFirstByte | channel_bit;
    case CharacterSet::kExtendedPortugueseGerman:
      return kExtendedPortugueseGermanFirstByte | channel_bit;
    case CharacterSet::kBasic:
      break;
  }
  return 0;
}

std::optional<CharacterCode> encode_character(char32_t code_point) {
  const auto& table = encoding_table();
  const auto found = table.find(code_point);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

// Gives the text to send for a character, going from the closest match to the loosest, with a
// question mark when nothing fits. A character that has a code comes back unchanged; encode_text()
// needs that for a good base letter whose accents could not be kept.
std::string replacement_for(char32_t code_point) {
  std::string text;
  if (encode_character(code_point)) {
    append_utf8(text, code_point);
    return text;
  }
  // This search has to come before the Latin Extended-A string, or a ligature would come out as
  // the '*' that only marks its place there.
  for (const Replacement& replacement : kReplacements) {
    if (replacement.code_point == code_point) return replacement.text;
  }
  if (code_point == U'\t' || is_space_separator(code_point)) return " ";
  if (code_point >= kFullwidthFirst && code_point <= kFullwidthLast) {
    // The shifted value is plain ASCII, so this recurses once only; it goes through the whole
    // search again because a character such as the grave accent still needs a replacement of its
    // own.
    return replacement_for(code_point - kFullwidthOffset);
  }
  for (const Composition& composition : kCompositions) {
    if (composition.composed == code_point) return std::string(1, composition.base);
  }
  if (code_point >= kLatinExtendedAFirst &&
      code_point < kLatinExtendedAFirst + kLatinExtendedABase.size()) {
    return std::string(1, kLatinExtendedABase[code_point - kLatinExtendedAFirst]);
  }
  return "?";
}

EncodedText encode_text(std::string_view utf8) {
  EncodedText result;
  for (size_t at = 0; at < utf8.size();) {
    const size_t start = at;
    const Utf8Step base = next_code_point(utf8, at);
    at += base.length;
    if (!base.valid) {
      const auto byte = static_cast<uint8_t>(utf8[start]);
      // Bad input is replaced one byte at a time, so a broken sequence of two bytes can give two
      // question marks and two notes.
      result.replacements.push_back({hex_name("byte 0x%02X", byte), "?"});
      append_codes(result.codes, "?");
      continue;
    }
    std::vector<char32_t> accents;
    while (at < utf8.size()) {
      const Utf8Step next = next_code_point(utf8, at);
      if (!next.valid || !is_combining(next.code_point)) break;
      // A variation selector only picks a glyph style.
      if (next.code_point < kVariationSelectorFirst || next.code_point > kVariationSelectorLast) {
        accents.push_back(next.code_point);
      }
      at += next.length;
    }
    char32_t code_point = base.code_point;
    // Only a single accent can be composed: 'e' with U+0301 becomes U+00E9, which has a basic
    // code. With two accents, or a pair that is not listed, `accents` stays filled, and the code
    // below keeps the base letter alone and notes the loss.
    if (accents.size() == 1) {
      for (const Composition& composition : kCompositions) {
        if (static_cast<char32_t>(composition.base) == code_point &&
            composition.accent == accents.front()) {
          code_point = composition.composed;
          accents.clear();
          break;
        }
      }
    }
    // Inside this block nothing is noted as replaced: the character is dropped as invisible,
    // turned from a tab into a space, or sent as it is.
    if (accents.empty()) {
      if (is_invisible(code_point)) continue;
      if (code_point == U'\t') {
        append_codes(result.codes, " ");
        continue;
      }
      if (auto code = encode_character(code_point)) {
        result.codes.push_back(*code);
        continue;
      }
    }
    const std::string replacement = is_control(code_point) ? "?" : replacement_for(code_point);
    // A control character is named by its number, since its raw byte would not show in a message.
    // Anything else is quoted from the input with all its marks, variation selectors included.
    const std::string original = is_control(code_point)
                                     ? hex_name("U+%04X", static_cast<unsigned>(code_point))
                                     : std::string(utf8.substr(start, at - start));
    result.replacements.push_back({original, replacement});
    append_codes(result.codes, replacement);
  }
  return result;
}

}  // namespace tamrix
