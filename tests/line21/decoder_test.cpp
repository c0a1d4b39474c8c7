// The line-21 decoder on short scripts of pairs: when cues start and end in
// each caption style, what their rows hold in every character set and style,
// and what it skips: doubled codes, other channels, damaged bytes, XDS and
// text mode. One pair per frame unless a script jumps with @frame.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "line21/control_codes.h"
#include "caption_files/timecode.h"
#include "line21/decoder.h"
#include "line21/parity.h"

namespace tamrix::testing {
namespace {

// The pair already has its parity bits, broken ones included, and goes to the decoder as it is.
struct TimedPair {
  int64_t frame;
  uint16_t pair;
};

// These are the top bits of the two bytes in a pair. Flipping one spoils the parity of that byte
// and leaves its seven data bits alone.
constexpr uint16_t kFirstParityBit = 0x8000;
constexpr uint16_t kSecondParityBit = 0x0080;
constexpr uint16_t kSecondByte = 0x00FF;

struct Script {
  std::vector<TimedPair> pairs;
  int64_t end = 0;  // the frame given to finish
};

// Space-separated tokens, each one or more pairs with parity:
//   "text"         characters, two a pair (an odd last one with a 0 byte)
//   RCL EOC CR ..  miscellaneous commands by their short names
//   P15 P15.8      preamble: row, optional indent; P15i italics, P15u underline
//   Mw Mi Mu Miu   mid-row: plain, italics, underline, italics and underline
//   T1-T3          tab offsets
//   #1137          any pair by its bytes without parity (special, extended, XDS)
//   - -5           one or five null pairs
//   @40            the next pair comes at frame 40 (at the end: finish there)
// Prefixes: 2: puts a control code on data channel 2; !1 / !2 breaks the
// parity of the first / second byte of the token's first pair.
Script parse(std::string_view text) {
  // The names are looked up last in the token chain, after the tokens known by their first
  // character. A new name must therefore not begin with P, M, @, # or -, nor with T and a digit.
  static const std::map<std::string, MiscCommand, std::less<>> kCommands = {
      {"RCL", MiscCommand::kResumeCaptionLoading},
      {"BS", MiscCommand::kBackspace},
      {"DER", MiscCommand::kDeleteToEndOfRow},
      {"RU2", MiscCommand::kRollUp2},
      {"RU3", MiscCommand::kRollUp3},
      {"RU4", MiscCommand::kRollUp4},
      {"RDC", MiscCommand::kResumeDirectCaptioning},
      {"TR", MiscCommand::kTextRestart},
      {"RTD", MiscCommand::kResumeTextDisplay},
      {"EDM", MiscCommand::kEraseDisplayedMemory},
      {"CR", MiscCommand::kCarriageReturn},
      {"ENM", MiscCommand::kEraseNonDisplayedMemory},
      {"EOC", MiscCommand::kEndOfCaption},
  };
  Script script;
  // Counts up by one for each pair written, null pairs included, until an @ token sets it.
  int64_t frame = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[at]))) {
      ++at;
      continue;
    }
    // Channel and damage start afresh for each token, so a prefix reaches no further than the
    // token it stands on.
    int channel = 1;
    int damage = 0;
    // Prefixes are two characters long and can be stacked in any order, so the loop strips them
    // until something else begins.
    for (;;) {
      if (text.substr(at, 2) == "2:") {
        channel = 2;
      } else if (text.substr(at, 2) == "!1" || text.substr(at, 2) == "!2") {
        damage = text[at + 1] - '0';
      } else {
        break;
      }
      at += 2;
    }
    std::vector<uint16_t> pairs;
    // Quoted text is handled before words are split, because it may hold spaces. It cannot hold a
    // double quote, which ends it.
    if (text[at] == '"') {
      const size_t close = text.find('"', at + 1);
      const std::string_view chars = text.substr(at + 1, close - at - 1);
      for (size_t i = 0; i < chars.size(); i += 2) {
        // "abc" becomes 0x6162 and 0x6300: the missing partner of an odd last character is a 0
        // byte.
        const auto second = static_cast<uint8_t>(i + 1 < chars.size() ? chars[i + 1] : 0);
        pairs.push_back(static_cast<uint16_t>(static_cast<uint8_t>(chars[i]) << 8 | second));
      }
      at = close + 1;
    } else {
      size_t stop = at;
      while (stop < text.size() && !std::isspace(static_cast<unsigned char>(text[stop]))) ++stop;
      const std::string word(text.substr(at, stop - at));
      at = stop;
      // atoi stops at the first character that is no digit, so P15.8 gives 15 and P14i gives 14.
      // The indent after the dot is read separately.
      const int number = word.size() > 1 ? std::atoi(word.c_str() + 1) : 0;
      if (word[0] == '@') {
        // Moves the clock and adds no pair, which is why an @ at the end of a script sets only the
        // finishing frame.
        frame = number;
      } else if (word[0] == '-') {
        pairs.assign(word.size() == 1 ? 1 : number, 0);
      } else if (word[0] == '#') {
        auto pair = static_cast<uint16_t>(std::strtoul(word.c_str() + 1, nullptr, 16));
        const auto first = static_cast<uint8_t>(pair >> 8);
        // Only control codes carry a channel in their first byte. XDS bytes such as 0x01 and plain
        // characters stay as written, even behind a 2: prefix.
        if (first >= kControlFirstLow && first <= kControlFirstHigh) {
          pair = static_cast<uint16_t>(on_channel(first, channel) << 8 | (pair & kSecondByte));
        }
        pairs.push_back(pair);
      } else if (word[0] == 'P') {
        const size_t dot = word.find('.');
        const int indent = dot == std::string::npos ? 0 : std::atoi(word.c_str() + dot + 1);
        const bool underline = word.back() == 'u';
        // The italic preamble takes no indent, so one written on a P15i token would have no
        // effect.
        pairs.push_back(word.back() == 'i' ? italic_preamble_pair(number, false, channel)
                                           : preamble_pair(number, indent, underline, channel));
      } else if (word[0] == 'M') {
        pairs.push_back(mid_row_pair(word.find('i') != std::string::npos,
                                     word.find('u') != std::string::npos, channel));
      } else if (word[0] == 'T' && std::isdigit(static_cast<unsigned char>(word[1]))) {
        // The digit test in this branch keeps TR, which also starts with T, for the command table.
        pairs.push_back(tab_offset_pair(number, channel));
      } else if (const auto command = kCommands.find(word); command != kCommands.end()) {
        pairs.push_back(misc_command_pair(command->second, channel));
      } else {
        // Records a failure and goes on with no pairs for the token, so the rest of the script
        // still runs.
        ADD_FAILURE() << "unknown token " << word;
      }
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      // Parity is set first and broken afterwards. In the other order the parity step would repair
      // the damage.
      auto pair = pair_with_odd_parity(pairs[i]);
      // Only the first pair of a token is hit, so the second copy of a doubled code, written as a
      // token of its own, stays whole.
      if (i == 0 && damage == 1) pair ^= kFirstParityBit;
      if (i == 0 && damage == 2) pair ^= kSecondParityBit;
      script.pairs.push_back({frame++, pair});
    }
  }
  // The frame after the last pair, or the one named by a closing @.
  script.end = frame;
  return script;
}

// "start-end row:text|row:text" in milliseconds, spans as <i>/<u> tags.
std::string render(const Cue& cue) {
  // Gives one string for a cue, so a failed comparison shows times, rows and styles together.
  std::string out = std::to_string(cue.start_ms) + "-" + std::to_string(cue.end_ms) + " ";
  for (size_t i = 0; i < cue.lines.size(); ++i) {
    if (i > 0) out += "|";
    out += std::to_string(cue.lines[i].row) + ":";
    for (const TextSpan& span : cue.lines[i].spans) {
      // Where a span has both styles, italics are the outer tag; expected texts have to nest them
      // the same way.
      out += std::string(span.italic ? "<i>" : "") + (span.underline ? "<u>" : "") + span.text +
             (span.underline ? "</u>" : "") + (span.italic ? "</i>" : "");
    }
  }
  return out;
}

// Runs a script through a fresh decoder for one channel. Cues are taken after each push, so they
// are gathered in the order the decoder releases them.
std::vector<Cue> decode(std::string_view text, int channel) {
  const Script script = parse(text);
  Line21Decoder decoder(channel);
  std::vector<Cue> cues;
  for (const TimedPair& timed : script.pairs) {
    decoder.push(timed.frame, timed.pair);
    for (Cue& cue : decoder.take_cues()) cues.push_back(std::move(cue));
  }
  // Finishing closes a cue that is still on screen at the end of the script, so the cues must be
  // taken once more afterwards.
  decoder.finish(script.end);
  for (Cue& cue : decoder.take_cues()) cues.push_back(std::move(cue));
  return cues;
}

// Times are in frames, so they can be counted off the script. The test turns them into
// milliseconds with the decoder's own ms_of_frame.
struct ExpectedCue {
  int64_t start_frame;
  int64_t end_frame;
  std::string rows;
};

// The channel is the one the decoder listens to; the script may hold pairs for both.
struct DecodeCase {
  const char* name;
  int channel;
  const char* script;
  std::vector<ExpectedCue> cues;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// All cues are rendered first and the two lists compared whole, so a missing or extra cue fails as
// well as a wrong one.
TEST_P(DecodeTest, GivesTheCuesAViewerSees) {
  const DecodeCase& c = GetParam();
  std::vector<std::string> expected;
  for (const ExpectedCue& cue : c.cues) {
    expected.push_back(std::to_string(ms_of_frame(cue.start_frame)) + "-" +
                       std::to_string(ms_of_frame(cue.end_frame)) + " " + cue.rows);
  }
  std::vector<std::string> actual;
  for (const Cue& cue : decode(c.script, c.channel)) actual.push_back(render(cue));
  EXPECT_EQ(actual, expected) << c.script;
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique within a
// suite.
std::string case_name(const ::testing::TestParamInfo<DecodeCase>& info) {
  return info.param.name;
}

// A pop-on cue starts at the first copy of EOC, not when its text arrives. In the swap case, "One"
// returns to the hidden memory at frame 20, "Three" is loaded beside it, and the EOC at 30 shows
// both. ENM is what prevents this in the other scripts.
const DecodeCase kPopOnCases[] = {
    {"ShowsAtEocUntilTheNextEoc", 1,
     R"(RCL RCL ENM ENM P14 P14 "Hello" P15 P15 "world" @20 EOC EOC
        @40 RCL RCL P15 P15 "Second" @60 EOC EOC @80 EDM EDM)",
     {{20, 60, "14:Hello|15:world"}, {60, 80, "15:Second"}}},
    {"EocSwapsTheMemoriesSoUnerasedTextComesBack", 1,
     R"(RCL RCL P15 P15 "One" @10 EOC EOC RCL RCL P14 P14 "Two" @20 EOC EOC
        RCL RCL P13 P13 "Three" @30 EOC EOC @40)",
     {{10, 20, "15:One"}, {20, 30, "14:Two"}, {30, 40, "13:Three|15:One"}}},
    {"EnmErasesTheLoadAndLoadingAloneShowsNothing", 1,
     R"(RCL RCL P15 P15 "Gone" ENM ENM P14 P14 "Kept" @20 EOC EOC @30 EDM EDM
        RCL RCL P15 P15 "Hidden" @50)",
     {{20, 30, "14:Kept"}}},
};
INSTANTIATE_TEST_SUITE_P(PopOn, DecodeTest, ::testing::ValuesIn(kPopOnCases), case_name);

// A cue opens when its first character arrives, or at the CR when older rows remain. In the first
// case two RU2 and two P15 fill frames 0 to 3, so the text starts at 4. In the moving case the
// rows follow the preamble without a new cue, and indent 4 puts "x" right after "here", which
// fills columns 0 to 3.
const DecodeCase kRollUpCases[] = {
    // Each cue holds the rows on screen by the CR that ends it.
    {"TwoRowsScrollAtEachCr", 1,
     R"(RU2 RU2 P15 P15 "line one" @30 CR CR "line two" @60 CR CR "line three"
        @90 CR CR @120 EDM EDM @130)",
     {{4, 30, "15:line one"},
      {30, 60, "14:line one|15:line two"},
      {60, 90, "14:line two|15:line three"},
      {90, 120, "14:line three"}}},
    {"ThreeRowsKeepThreeLines", 1,
     R"(RU3 RU3 P15 P15 "a" @10 CR CR "b" @20 CR CR "c" @30 CR CR "d" @40)",
     {{4, 10, "15:a"}, {10, 20, "14:a|15:b"}, {20, 30, "13:a|14:b|15:c"},
      {30, 40, "13:b|14:c|15:d"}}},
    {"FourRowsOnTheBaseRowOfThePreamble", 1,
     R"(RU4 RU4 P10 P10 "1" @10 CR CR "2" @20 CR CR "3" @30 CR CR "4" @40 CR CR "5" @50)",
     {{4, 10, "10:1"}, {10, 20, "9:1|10:2"}, {20, 30, "8:1|9:2|10:3"},
      {30, 40, "7:1|8:2|9:3|10:4"}, {40, 50, "7:2|8:3|9:4|10:5"}}},
    {"APreambleMovesTheWindowWithItsRows", 1,
     R"(RU2 RU2 P15 P15 "up" @10 CR CR "here" @20 P5.4 P5.4 "x" @30 CR CR @40)",
     {{4, 10, "15:up"}, {10, 30, "4:up|5:herex"}, {30, 40, "4:herex"}}},
    {"RollUpAfterPopOnStartsOnAClearScreen", 1,
     R"(RCL RCL P15 P15 "Pop" @10 EOC EOC @20 RU2 RU2 P15 P15 "roll" @30 CR CR @40)",
     {{10, 20, "15:Pop"}, {24, 30, "15:roll"}, {30, 40, "14:roll"}}},
};
INSTANTIATE_TEST_SUITE_P(RollUp, DecodeTest, ::testing::ValuesIn(kRollUpCases), case_name);

// Paint-on text comes in bursts, and the cue starts on the frame after a burst's last pair. "Hi "
// fills frames 4 and 5 and shows from 6; "there" fills 11 to 13 and shows from 14. In the last
// case nothing is cut between frames 7 and 15, so the backspace and the new text appear together.
const DecodeCase kPaintOnCases[] = {
    {"ACueAtTheEndOfEachBurst", 1,
     R"(RDC RDC P15 P15 "Hi " -5 "there" -5 EDM EDM @30)",
     {{6, 14, "15:Hi"}, {14, 19, "15:Hi there"}}},
    {"ACodeOrAGapInFramesEndsABurst", 1,
     R"(RDC RDC P14 P14 "ab" P15 P15 "cd" @20 "ef" @30)",
     {{5, 8, "14:ab"}, {8, 21, "14:ab|15:cd"}, {21, 30, "14:ab|15:cdef"}}},
    {"DoubledCodesInsideABurstDoNotEndIt", 1,
     R"(RDC RDC P15 P15 "abc" - BS BS "d" Mi Mi "e" #1137 #1137 - @20)",
     {{6, 15, "15:abc"}, {15, 20, "15:abd <i>e♪</i>"}}},
};
INSTANTIATE_TEST_SUITE_P(PaintOn, DecodeTest, ::testing::ValuesIn(kPaintOnCases), case_name);

const DecodeCase kCharacterCases[] = {
    {"BasicSetHasItsOwnLettersInPlaceOfSomeAscii", 1,
     R"(RCL RCL P15 P15 "*\^_`{|}~" #7F7F EOC EOC @20)",
     {{10, 20, "15:áéíóúç÷Ññ██"}}},
    {"SpecialCharactersTakenOnceWhenDoubled", 1,
     R"(RCL RCL P15 P15 "A" #1137 #1137 "B" #1130 #1130 #1133 #1133 EOC EOC @20)",
     {{12, 20, "15:A♪B®¿"}}},
    {"ExtendedCharactersReplaceTheirStandIns", 1,
     R"(RCL RCL P15 P15 "CAFE" #1221 #1221 " Gros" #1334 #1334 "e" EOC EOC @30)",
     {{14, 30, "15:CAFÉ Große"}}},
};
INSTANTIATE_TEST_SUITE_P(Characters, DecodeTest, ::testing::ValuesIn(kCharacterCases),
                         case_name);

// Doubled BS removes one letter: "Helo" becomes "Hel", then "lo" completes it. Indent 4 plus one
// tab puts the cursor at column 5, so DER clears from just after "Hello". At indent 28 the letters
// x, y, z and w fill columns 28 to 31, and v overwrites w.
const DecodeCase kEditingCases[] = {
    {"BackspaceRemovesTheLastCharacter", 1,
     R"(RCL RCL P15 P15 "Helo" BS BS "lo" EOC EOC @20)",
     {{9, 20, "15:Hello"}}},
    {"DeleteToEndOfRowFromAnIndentAndTab", 1,
     R"(RCL RCL P15 P15 "Hello world" P15.4 P15.4 T1 T1 DER DER "!" EOC EOC @30)",
     {{17, 30, "15:Hello!"}}},
    // The last column takes every character that comes past it.
    {"TabsLeaveGapsIndentsAreNotTextTheLastColumnIsOverwritten", 1,
     R"(RCL RCL P14.8 P14.8 "ab" T2 T2 "cd" P15.28 P15.28 "xyzwv" EOC EOC @30)",
     {{13, 30, "14:ab  cd|15:xyzv"}}},
};
INSTANTIATE_TEST_SUITE_P(Editing, DecodeTest, ::testing::ValuesIn(kEditingCases), case_name);

// A mid-row code takes up a column of its own and shows as a space, so the scripts type none
// between the words. The space made by Miu stays underlined but falls outside the italics.
const DecodeCase kStyleCases[] = {
    {"MidRowItalicsOnAndOffKeepTheSpacesOutside", 1,
     R"(RCL RCL P15 P15 "Hello" Mi Mi "world" Mw Mw "again" EOC EOC @30)",
     {{17, 30, "15:Hello <i>world</i> again"}}},
    {"PreambleItalicsAndUnderline", 1,
     R"(RCL RCL P14i P14i "slanted" P15u P15u "lined" Miu Miu "both" EOC EOC @30)",
     {{17, 30, "14:<i>slanted</i>|15:<u>lined </u><i><u>both</u></i>"}}},
};
INSTANTIATE_TEST_SUITE_P(Styles, DecodeTest, ::testing::ValuesIn(kStyleCases), case_name);

// With three EOCs in a row, the second is dropped as the copy of the first and the third swaps
// again, so "A" ends at frame 12. A null pair between two EOCs makes the second a new command,
// with the same result. Character pairs are never treated as copies.
const DecodeCase kDoublingCases[] = {
    {"ASingleCopyIsACommand", 1, R"(RCL P15 "A" @10 EOC @20)", {{10, 20, "15:A"}}},
    {"AThirdCopyIsASecondCommand", 1,
     R"(RCL RCL P15 P15 "A" @10 EOC EOC EOC @20)",
     {{10, 12, "15:A"}}},
    {"CopiesApartAreTwoCommands", 1,
     R"(RCL RCL P15 P15 "A" @10 EOC - EOC @20)",
     {{10, 12, "15:A"}}},
    {"RepeatedCharactersAreAllShown", 1,
     R"(RCL RCL P15 P15 "ab" "ab" EOC EOC @20)",
     {{6, 20, "15:abab"}}},
};
INSTANTIATE_TEST_SUITE_P(Doubling, DecodeTest, ::testing::ValuesIn(kDoublingCases), case_name);

// Characters belong to the channel of the last control code.
constexpr const char* kInterleaved =
    R"(RCL RCL P15 P15 "one" 2:RCL 2:RCL 2:P14 2:P14 "CAFE" 2:#1221 2:#1221
       EOC EOC 2:EOC 2:EOC @30)";
// Pairs are counted across both channels, since they share one stream: the first EOC of channel 1
// is at frame 14 and that of channel 2 at 16. The last case sends RCL and EOC with first byte
// 0x15.
const DecodeCase kChannelCases[] = {
    {"Channel1OfInterleavedChannels", 1, kInterleaved, {{14, 30, "15:one"}}},
    {"Channel2OfInterleavedChannels", 2, kInterleaved, {{16, 30, "14:CAFÉ"}}},
    {"CommandsWithTheField2FirstByte", 1,
     R"(#1520 #1520 P15 P15 "three" #152F #152F @20)",
     {{7, 20, "15:three"}}},
};
INSTANTIATE_TEST_SUITE_P(Channels, DecodeTest, ::testing::ValuesIn(kChannelCases), case_name);

// With the first EOC damaged, the second copy still acts, one frame late at 11. Characters are
// judged byte by byte: of a damaged "BC" the C survives and a block holds the place of B.
const DecodeCase kDamageCases[] = {
    {"ADamagedControlPairIsDroppedWhole", 1,
     R"(RCL RCL P15 P15 "A" @10 !1EOC EOC @20)",
     {{11, 20, "15:A"}}},
    {"BothCopiesDamagedIsNoCommand", 1, R"(RCL RCL P15 P15 "A" @10 !1EOC !2EOC @20)", {}},
    {"ADamagedCharacterShowsAsABlock", 1,
     R"(RCL RCL P15 P15 "A" !1"BC" !2"DE" EOC EOC @20)",
     {{7, 20, "15:A█CD█"}}},
};
INSTANTIATE_TEST_SUITE_P(Parity, DecodeTest, ::testing::ValuesIn(kDamageCases), case_name);

// Returning with RCL does not move the cursor or clear the memory, so "lo" joins "Hel" and "tion"
// joins "Cap". What was sent in between, such as "zz" and "more", must leave no trace in the row.
const DecodeCase kSkippedCases[] = {
    // XDS on field 2 between caption pairs; after its end, characters wait
    // for a control code of their channel.
    {"XdsPacketsBetweenCaptionPairs", 1,
     R"(RCL RCL P15 P15 "Hel" #0103 "ab" "cd" #0F11 "zz" RCL RCL "lo" EOC EOC @30)",
     {{14, 30, "15:Hello"}}},
    {"ATextModeStretch", 1,
     R"(RCL RCL P15 P15 "Cap" TR TR "text data" CR CR RTD RTD "more" RCL RCL "tion"
        EOC EOC @40)",
     {{23, 40, "15:Caption"}}},
    {"CharactersBeforeAnyCommand", 1, R"("lost" RCL RCL P15 P15 "A" EOC EOC @20)",
     {{7, 20, "15:A"}}},
};
INSTANTIATE_TEST_SUITE_P(Skipped, DecodeTest, ::testing::ValuesIn(kSkippedCases), case_name);

// Rows 2 and 15 lie on either side of the middle of the screen. The size is asserted first because
// both cues are then read by index.
TEST(Line21Decoder, ACueInTheUpperHalfStandsAtTheTop) {
  const std::vector<Cue> cues =
      decode(R"(RCL RCL P2 P2 "top" EOC EOC RCL RCL ENM ENM P15 P15 "low" @20 EOC EOC @30)", 1);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_TRUE(cues[0].top);
  EXPECT_FALSE(cues[1].top);
}

// A frame lasts 1001/30 ms: frame 1 is at 33.37 and frame 2 at 66.73, which round to 33 and 67.
// Frame 107892 falls at 3599996.4. Working from the frame number each time keeps rounding errors
// from adding up.
TEST(Line21Decoder, FrameTimesRoundToTheMillisecond) {
  EXPECT_EQ(ms_of_frame(0), 0);
  EXPECT_EQ(ms_of_frame(1), 33);
  EXPECT_EQ(ms_of_frame(2), 67);
  EXPECT_EQ(ms_of_frame(30), 1001);
  EXPECT_EQ(ms_of_frame(107892), 3599996);  // an hour of frames, 4 ms short of it
}

// The four flags of use are in the order channel 1, channel 2, text, XDS.
struct ActivityCase {
  const char* name;
  const char* script;
  ChannelUse use;
  int data_pairs;  // pairs that carried caption or text data
};

class ChannelActivityTest : public ::testing::TestWithParam<ActivityCase> {};

// The result of each push is added up, which gives the number of pairs that counted as data. The
// summary is read once, after the last pair.
TEST_P(ChannelActivityTest, TellsWhichServicesCarryData) {
  const ActivityCase& c = GetParam();
  ChannelActivity activity;
  int data_pairs = 0;
  for (const TimedPair& timed : parse(c.script).pairs) data_pairs += activity.push(timed.pair);
  EXPECT_EQ(data_pairs, c.data_pairs);
  const ChannelUse use = activity.use();
  EXPECT_EQ(use.channel1, c.use.channel1);
  EXPECT_EQ(use.channel2, c.use.channel2);
  EXPECT_EQ(use.text, c.use.text);
  EXPECT_EQ(use.xds, c.use.xds);
}

// Both copies of a doubled code count: two RCL, two P15, one character pair and two EOC make 7.
// Text mode sets its own flag and not that of the channel, so channel 2 in the fourth case is
// marked by its captions. In the last case "abc" makes two pairs, and the nulls and damaged codes
// add none.
const ActivityCase kActivityCases[] = {
    {"PopOnOnChannel1", R"(RCL RCL P15 P15 "x" EOC EOC)", {true, false, false, false}, 7},
    // XDS packets carry no caption data, their characters neither.
    {"Channel2AfterXds", R"(#0103 "ab" #0F11 2:RU2 2:RU2 "x")", {false, true, false, true}, 3},
    {"TextModeOnly", R"(TR TR "text")", {false, false, true, false}, 4},
    {"TextThenCaptionsOnOneChannel", R"(2:TR 2:TR "t" 2:RCL 2:RCL "c")",
     {false, true, true, false}, 6},
    // Characters before any command are data, but of no channel.
    {"NullsDamagedCodesAndStrayCharactersCountForNothing", R"(- "abc" - !1RCL !2EOC -)",
     {false, false, false, false}, 2},
};
INSTANTIATE_TEST_SUITE_P(Table, ChannelActivityTest, ::testing::ValuesIn(kActivityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrix::testing
