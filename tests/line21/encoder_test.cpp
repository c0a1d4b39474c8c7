/*
 * Checks the caption encoder by encoding cues to a list of 16-bit pairs, one per video frame, and
 * reading them back with an independent decoder. A table of cases gives times in frames and text
 * with style tags. Each case is turned into cues, encoded on its channel, and then tested twice:
 * once for what a viewer would see and when, once for the rules of the signal itself. Separate
 * tests cover the two channels against each other, refused and empty input, and the rounding of
 * milliseconds to frames.
 */
#include "line21/encoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "line21/pop_on_test_decoder.h"

namespace tamrix {
namespace {

using test::decode_pop_on;
using test::DecodeResult;

// The nearest millisecond of a frame, which maps back to that frame.
int64_t ms(int64_t frame) { return (frame * 1001 + 15) / 30; }

// "<i>" / "<u>" toggles in a line of a case become styled spans.
CueLine parse_line(const std::string& markup) {
  // One span is reused throughout: text collects in it under the current style, and each tag
  // closes it before the style changes. "Hello <i>world</i>" gives a plain "Hello " and an italic
  // "world".
  CueLine line;
  TextSpan span;
  auto flush = [&] {
    // Empty text is skipped, so a tag at the start of the line or two tags in a row leave no empty
    // spans.
    if (!span.text.empty()) line.spans.push_back(span);
    span.text.clear();
  };
  for (size_t k = 0; k < markup.size();) {
    // Pairs each tag with the member it switches, so the loop can set either flag through a
    // pointer to member. No tag is the start of another, so their order does not matter.
    const std::pair<const char*, bool TextSpan::*> kTags[] = {
        {"<i>", &TextSpan::italic}, {"</i>", &TextSpan::italic},
        {"<u>", &TextSpan::underline}, {"</u>", &TextSpan::underline}};
    bool tag = false;
    for (const auto& [name, flag] : kTags) {
      const std::string text = name;
      if (markup.compare(k, text.size(), text) != 0) continue;
      // Must come before the flag changes, or the text already collected would take the new style.
      flush();
      // The second character tells the two kinds apart: 'i' or 'u' switches the style on, '/'
      // switches it off.
      span.*flag = text[1] != '/';
      k += text.size();
      tag = true;
      break;
    }
    // Copies one byte at a time; the bytes of a UTF-8 character arrive in order and stay whole.
    if (!tag) span.text += markup[k++];
  }
  // Text after the last tag has no tag behind it to close its span.
  flush();
  return line;
}

// A cue as a case writes it, timed in frames so that expected and given times can be compared
// directly.
struct CueInput {
  int64_t start_frame;
  int64_t end_frame;
  std::vector<std::string> lines;
  bool top = false;
  int source_line = 0;
};

// Both frames are those of the first copy of a doubled code, since the decoder acts on that copy
// and skips the second. A caption also ends where the next one is shown.
struct Shown {
  int64_t show_frame;
  int64_t erase_frame;
  // Compared with markup(), which drops spaces at the ends of a row and moves those beside a style
  // change outside the tags: "<i>Hi </i>there" comes back as "<i>Hi</i> there".
  std::vector<std::pair<int, std::string>> rows;  // screen row, markup
};

struct RoundTripCase {
  const char* name;
  std::vector<CueInput> cues;
  std::vector<Shown> shown;
  // Compared whole, so order, source line and wording must all match.
  std::vector<EncoderWarning> warnings;
  int channel = 1;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

// Keeps the order of the case, which need not be the order in time: one case lists the later cue
// first.
std::vector<Cue> cues_of(const RoundTripCase& c) {
  std::vector<Cue> cues;
  for (const CueInput& input : c.cues) {
    Cue cue;
    // Frame 60 becomes (60060 + 15) / 30 = 2002 ms.
    cue.start_ms = ms(input.start_frame);
    cue.end_ms = ms(input.end_frame);
    for (const std::string& line : input.lines) cue.lines.push_back(parse_line(line));
    cue.top = input.top;
    cue.source_line = input.source_line;
    cues.push_back(cue);
  }
  return cues;
}

// Each of these three strings fills a row of 32 columns exactly. They must stay above the table,
// which copies them while it is initialized.
const std::string kAlphabet32 = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kUpper32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ543210";
const std::string kSentence32 = "The end of a long caption is ok.";

// Times follow from 30000/1001 frames a second: 9 frames late is 0.30 s, 50 frames is 1.67 s. An
// extended character overwrites the cell before the cursor, and the cursor stops at column 31.
// Behind a character in that last column it would hit column 30 instead, so such text has to wrap
// earlier. A mid-row code takes up a cell, which is why "un<i>believ</i>able" comes back with
// spaces.
const RoundTripCase kRoundTrips[] = {
    {"ascii comes back as it was",
     {{60, 120, {"Hello, world!"}, false, 3}},
     {{60, 120, {{15, "Hello, world!"}}}},
     {}},
    {"basic set letters in place of ascii signs",
     {{60, 120, {"é á í ó ú ç ñ Ñ ÷ █ [A]"}}},
     {{60, 120, {{15, "é á í ó ú ç ñ Ñ ÷ █ [A]"}}}},
     {}},
    {"special characters and the transparent space",
     {{90, 180, {"® ° ½ ¿ ™ ¢ £ ♪ à è â ê î ô û", "a\u00A0b"}}},
     {{90, 180, {{14, "® ° ½ ¿ ™ ¢ £ ♪ à è â ê î ô û"}, {15, "a\u00A0b"}}}},
     {}},
    {"the same special character twice in a row",
     {{60, 120, {"♪♪ la la ♪♪"}}},
     {{60, 120, {{15, "♪♪ la la ♪♪"}}}},
     {}},
    {"extended Spanish, French and miscellaneous set",
     {{150, 300, {"Á É Ó Ú Ü ü ‘ ¡ * ' — © ℠ • “ ”", "À Â Ç È Ê Ë ë Î Ï ï Ô Ù ù Û « »"}}},
     {{150, 300,
       {{14, "Á É Ó Ú Ü ü ‘ ¡ * ' — © ℠ • “ ”"}, {15, "À Â Ç È Ê Ë ë Î Ï ï Ô Ù ù Û « »"}}}},
     {}},
    {"extended Portuguese, German and Danish set",
     {{150, 300, {"Ã ã Í Ì ì Ò ò Õ õ { } \\ ^ _ | ~", "Ä ä Ö ö ß ¥ ¤ ¦ Å å Ø ø ┌ ┐ └ ┘"}}},
     {{150, 300,
       {{14, "Ã ã Í Ì ì Ò ò Õ õ { } \\ ^ _ | ~"}, {15, "Ä ä Ö ö ß ¥ ¤ ¦ Å å Ø ø ┌ ┐ └ ┘"}}}},
     {}},
    {"characters outside the set are replaced and listed once",
     {{60, 120, {"Wait… – ā€☺ ``"}, false, 2}, {200, 260, {"…again"}, false, 6}},
     {{60, 120, {{15, "Wait... - aEUR? ''"}}}, {200, 260, {{15, "...again"}}}},
     {{0, "replaced characters not in the caption set: … -> ..., – -> -, ā -> a, € -> EUR, "
          "☺ -> ?, ` -> '"}}},
    {"lines wrap at word boundaries",
     {{60, 150, {"The quick brown fox jumps over the lazy dog again and again"}}},
     {{60, 150, {{14, "The quick brown fox jumps over"}, {15, "the lazy dog again and again"}}}},
     {}},
    {"a word longer than a row is cut",
     {{60, 150, {"a " + kAlphabet32 + "GHIJKLMN end"}}},
     {{60, 150, {{13, "a"}, {14, kAlphabet32}, {15, "GHIJKLMN end"}}}},
     {}},
    {"an extended character never takes the last column",
     {{60, 150, {"abcdefghijklmnopqrstuvwxyz 1234Ä", "abcdefghijklmnopqrstuvwxyz01234Ä5"}}},
     {{60, 150,
       {{12, "abcdefghijklmnopqrstuvwxyz"},
        {13, "1234Ä"},
        {14, "abcdefghijklmnopqrstuvwxyz01234"},
        {15, "Ä5"}}}},
     {}},
    {"a cue of more than four rows is split over its time",
     {{300, 480, {"one", "two", "three", "four", "five", "six"}, false, 7}},
     {{300, 390, {{13, "one"}, {14, "two"}, {15, "three"}}},
      {390, 480, {{13, "four"}, {14, "five"}, {15, "six"}}}},
     {{7, "6 rows after wrapping: shown as 2 captions one after another"}}},
    {"italics and underline by preamble and mid-row codes",
     {{90, 180,
       {"<i>All italic</i>", "Hello <i>world</i>", "un<i>believ</i>able",
        "<u>under</u> and <i><u>both</u></i>"}},
      {180, 240, {"<i>" + kAlphabet32 + "</i>", "<i>Hi </i>there"}}},
     {{90, 180,
       {{12, "<i>All italic</i>"},
        {13, "Hello <i>world</i>"},
        {14, "un <i>believ</i> able"},
        {15, "<u>under</u> and <i><u>both</u></i>"}}},
      {180, 240, {{14, "<i>" + kAlphabet32 + "</i>"}, {15, "<i>Hi</i> there"}}}},
     {}},
    {"a top cue starts on row 1",
     {{60, 120, {"Top one", "Top two"}, true}},
     {{60, 120, {{1, "Top one"}, {2, "Top two"}}}},
     {}},
    {"overlapping cues share the screen, earlier above",
     {{120, 240, {"second"}}, {60, 180, {"first"}}},
     {{60, 120, {{15, "first"}}},
      {120, 180, {{14, "first"}, {15, "second"}}},
      {180, 240, {{15, "second"}}}},
     {}},
    {"a top cue and a bottom cue overlap",
     {{60, 180, {"above"}, true}, {90, 150, {"below"}}},
     {{60, 90, {{1, "above"}}},
      {90, 150, {{1, "above"}, {15, "below"}}},
      {150, 180, {{1, "above"}}}},
     {}},
    {"a caption with no time to load it is shown late",
     {{0, 60, {"Hi"}, false, 5}},
     {{9, 60, {{15, "Hi"}}}},
     {{5, "shown 0.30 s late: too little time to send it"}}},
    {"a late caption stays up and pushes the next one",
     {{0, 15, {"Hi"}, false, 1}, {15, 75, {"Yo"}, false, 2}},
     {{9, 24, {{15, "Hi"}}}, {24, 75, {{15, "Yo"}}}},
     {{1, "shown 0.30 s late: too little time to send it; kept up 0.30 s longer"},
      {2, "shown 0.30 s late: the caption before it was shown late"}}},
    {"the caption before is erased while a late one loads",
     {{60, 90, {"A"}, false, 1},
      {90, 400, {kAlphabet32, kUpper32, kSentence32, kAlphabet32}, false, 2}},
     {{60, 90, {{15, "A"}}},
      {140, 400, {{12, kAlphabet32}, {13, kUpper32}, {14, kSentence32}, {15, kAlphabet32}}}},
     {{2, "shown 1.67 s late: too little time to send it"}}},
    {"a cue without duration shows for a second",
     {{300, 300, {"Blink"}, false, 4}},
     {{300, 330, {{15, "Blink"}}}},
     {{4, "lasts less than a frame; shown for 1.00 s"}}},
    {"data channel 2",
     {{60, 120, {"Hello, <i>CC2</i>"}}},
     {{60, 120, {{15, "Hello, <i>CC2</i>"}}}},
     {},
     2},
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesToTheCues) {
  const RoundTripCase& c = GetParam();
  const EncodedCaptions encoded = encode_pop_on(cues_of(c), c.channel);
  EXPECT_EQ(encoded.warnings, c.warnings);
  const DecodeResult decoded = decode_pop_on(encoded.pairs, c.channel);
  // The decoder lists bad parity and codes it does not expect here, even when the text still comes
  // out right.
  EXPECT_EQ(decoded.errors, std::vector<std::string>{});
  // Stops the test on a mismatch, because the loop indexes both lists by the same k.
  ASSERT_EQ(decoded.captions.size(), c.shown.size());
  for (size_t k = 0; k < c.shown.size(); ++k) {
    SCOPED_TRACE("caption " + std::to_string(k));
    const test::DecodedCaption& caption = decoded.captions[k];
    EXPECT_EQ(caption.show_frame, c.shown[k].show_frame);
    EXPECT_EQ(caption.erase_frame, c.shown[k].erase_frame);
    std::vector<std::pair<int, std::string>> rows;
    for (const test::DecodedRow& row : caption.rows) rows.emplace_back(row.row, row.markup());
    EXPECT_EQ(rows, c.shown[k].rows);
  }
}

// Every byte has odd parity, every control code goes out in two consecutive
// frames (and never four: a decoder would drop the second copy of a repeat),
// control codes carry the channel bit of their channel, rows are centred,
// and the pairs stop after the last erase.
TEST_P(RoundTrip, KeepsTheRulesOfTheLine) {
  const RoundTripCase& c = GetParam();
  const std::vector<uint16_t> pairs = encode_pop_on(cues_of(c), c.channel).pairs;
  // Without this, size() - 1 and size() - 2 below would wrap around on an empty list.
  ASSERT_GE(pairs.size(), 2u);
  // Steps by one over characters and padding, by two over a control code and its copy.
  for (size_t k = 0; k < pairs.size();) {
    const auto high = static_cast<uint8_t>(pairs[k] >> 8);
    const auto low = static_cast<uint8_t>(pairs[k]);
    ASSERT_TRUE(has_odd_parity(high) && has_odd_parity(low)) << "frame " << k;
    // Without the parity bit, 0x10 to 0x1F marks a control code.
    const uint8_t first = high & 0x7F;
    if (first < 0x10 || first > 0x1F) {
      ++k;
      continue;
    }
    EXPECT_EQ((first & 0x08) != 0, c.channel == 2) << "frame " << k;
    ASSERT_LT(k + 1, pairs.size());
    EXPECT_EQ(pairs[k + 1], pairs[k]) << "frame " << k;
    // The last code of the stream has no third pair to look at. Two equal special characters in a
    // row, as in "♪♪", need another code between them to pass.
    if (k + 2 < pairs.size()) {
      EXPECT_NE(pairs[k + 2], pairs[k]) << "frame " << k;
    }
    k += 2;
  }
  // With parity, 0x142C becomes 0x942C, as 0x14 has two ones; 0x1C2C already has odd counts and
  // stays.
  const uint16_t erase = c.channel == 2 ? 0x1C2C : 0x142C;
  EXPECT_EQ(pairs[pairs.size() - 1], pair_with_odd_parity(erase));
  EXPECT_EQ(pairs[pairs.size() - 2], pair_with_odd_parity(erase));

  // The other test cannot see the columns, as markup() leaves out the margins.
  for (const test::DecodedCaption& caption : decode_pop_on(pairs, c.channel).captions) {
    for (const test::DecodedRow& row : caption.rows) {
      const auto [first, last] = row.visible_span();
      const int left = first;
      const int right = 31 - last;
      // An odd number of free columns puts the extra one on the right: "Hello" leaves 27, so 13 on
      // the left and 14 on the right.
      EXPECT_TRUE(left == right || left + 1 == right) << row.markup();
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ:
// two cases whose names differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // A negative char passed to isalnum is undefined behaviour, hence the
                             // cast.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(Encoder, OtherChannelHearsNothing) {
  const std::vector<Cue> cues = {Cue{2002, 4004, {parse_line("Hello")}, false, 1}};
  const EncodedCaptions cc1 = encode_pop_on(cues, 1);
  const EncodedCaptions cc2 = encode_pop_on(cues, 2);
  EXPECT_TRUE(decode_pop_on(cc1.pairs, 2).captions.empty());
  EXPECT_TRUE(decode_pop_on(cc2.pairs, 1).captions.empty());
  // Shows that the silence above comes from the channel and not from an empty stream.
  EXPECT_EQ(decode_pop_on(cc2.pairs, 2).captions.size(), 1u);
  // Characters are the same on both channels; only control codes move.
  ASSERT_EQ(cc1.pairs.size(), cc2.pairs.size());
  for (size_t k = 0; k < cc1.pairs.size(); ++k) {
    const uint8_t first = (cc1.pairs[k] >> 8) & 0x7F;
    // The channel bit is 0x08 of the high byte. Setting it turns 0x94, with three ones, into 0x9C,
    // with four, so parity has to be worked out again.
    const uint16_t moved = first >= 0x10 && first <= 0x17
                               ? pair_with_odd_parity(static_cast<uint16_t>(cc1.pairs[k] | 0x0800))
                               : cc1.pairs[k];
    EXPECT_EQ(cc2.pairs[k], moved) << "frame " << k;
  }
}

TEST(Encoder, RefusesAChannelThatDoesNotExist) {
  const EncodedCaptions encoded = encode_pop_on({Cue{2002, 4004, {parse_line("x")}, false, 1}}, 3);
  EXPECT_TRUE(encoded.pairs.empty());
  EXPECT_EQ(encoded.warnings,
            (std::vector<EncoderWarning>{{0, "data channel 3 does not exist: choose 1 or 2"}}));
}

// These inputs cannot join the table, whose signal test demands at least two pairs.
TEST(Encoder, NoCuesOrOnlyEmptyTextGiveNoPairs) {
  EXPECT_TRUE(encode_pop_on({}).pairs.empty());
  const EncodedCaptions blank = encode_pop_on({Cue{2002, 4004, {parse_line("   ")}, false, 1}});
  EXPECT_TRUE(blank.pairs.empty());
  EXPECT_TRUE(blank.warnings.empty());
}

TEST(Encoder, FramesAreNearestAtThirtyThousandOver1001) {
  // The cases sit on both sides of a rounding point: 16 ms is 0.48 frames and gives 0, 17 ms is
  // 0.51 and gives 1. Times before zero count as frame 0.
  const std::pair<int64_t, int64_t> kCases[] = {
      {-500, 0}, {0, 0}, {16, 0}, {17, 1}, {50, 1}, {51, 2}, {1001, 30}, {3600000, 107892},
  };
  for (const auto& [time, frame] : kCases) EXPECT_EQ(line21_frame_at(time), frame) << time;
}

}  // namespace
}  // namespace tamrix
