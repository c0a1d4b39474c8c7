// The bytes of caption_maker's encoder: parity, doubled control codes, where
// the loading goes and where EOC and EDM stand, and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <sstream>

#include "caption_encoder.h"

namespace caption_maker {
namespace {

// The code constants and the expected text are written without parity, while the encoder's output
// has it, so expected pairs pass through here before a comparison.
Pair with_parity(Pair p) { return {with_odd_parity(p[0]), with_odd_parity(p[1])}; }

// Takes a code without parity and returns the index of its first copy, or -1. Since control codes
// are sent twice, the second copy should be at the next index.
int first_index_of(const std::vector<Pair>& pairs, Pair code) {
  for (size_t i = 0; i < pairs.size(); ++i)
    if (pairs[i] == with_parity(code)) return static_cast<int>(i);
  return -1;
}

TEST(CaptionEncoder, EveryByteOfEverySevenBitValueGetsOddParity) {
  for (int v = 0; v < 0x80; ++v) {
    const std::uint8_t b = with_odd_parity(static_cast<std::uint8_t>(v));
    // Parity may change only the top bit; the seven value bits must come through as they were.
    EXPECT_EQ(b & 0x7F, v);
    EXPECT_EQ(std::popcount(b) % 2, 1) << "value " << v;
  }
  // 0x14 has two bits set, so the top bit is added and gives 0x94. 0x20 already has one bit set
  // and stays as it is. 0x00 has none and becomes 0x80.
  EXPECT_EQ(with_odd_parity(0x14), 0x94);
  EXPECT_EQ(with_odd_parity(0x20), 0x20);
  EXPECT_EQ(with_odd_parity(0x00), 0x80);
}

TEST(CaptionEncoder, OneRowCaptionIsLoadedRightBeforeItsEndOfCaption) {
  // "Hi!" is RCL RCL ENM ENM PAC PAC "Hi" "!" then EOC twice at frame 10.
  const std::vector<Pair> pairs = encode_pop_on({{10, 14, {"Hi!"}}}, 20);
  ASSERT_EQ(pairs.size(), 20u);
  // A caption with a single row goes on row 15, the bottom one.
  const Pair pac = preamble_address_code(15);
  // Entry 0 stands for pair 2: eight pairs of loading must end right before frame 10. The odd
  // third character is filled up with 0x00, and the {0, 0} entries become null pairs once parity
  // is added.
  const std::vector<Pair> expected_from_2 = {
      kResumeCaptionLoading, kResumeCaptionLoading, kEraseNonDisplayedMemory, kEraseNonDisplayedMemory,
      pac, pac, {'H', 'i'}, {'!', 0x00}, kEndOfCaption, kEndOfCaption,
      {0, 0}, {0, 0}, kEraseDisplayedMemory, kEraseDisplayedMemory};
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Everything outside the expected window must be a null pair, so stray output before the
    // loading or after the erase fails too.
    const Pair want = i >= 2 && i < 2 + expected_from_2.size() ? with_parity(expected_from_2[i - 2]) : kNullPair;
    EXPECT_EQ(pairs[i], want) << "pair " << i;
  }
  // Literal bytes check the result without the help of the constants and with_odd_parity, which
  // the loop above uses on its expected side.
  EXPECT_EQ(pairs[2], (Pair{0x94, 0x20}));
  EXPECT_EQ(pairs[10], (Pair{0x94, 0x2F}));
  EXPECT_EQ(pairs[14], (Pair{0x94, 0x2C}));
}

TEST(CaptionEncoder, PreambleAddressCodesOfEveryRowAreTheChannelOneCodes) {
  // Codes are listed before parity. Rows that share a first byte differ by 0x20 in the second, as
  // rows 1 and 2 do with 0x50 and 0x70. Row 11 has its first byte to itself.
  const struct { int row; Pair code; } cases[] = {
      {1, {0x11, 0x50}}, {2, {0x11, 0x70}},  {3, {0x12, 0x50}},  {4, {0x12, 0x70}},  {5, {0x15, 0x50}},
      {6, {0x15, 0x70}}, {7, {0x16, 0x50}},  {8, {0x16, 0x70}},  {9, {0x17, 0x50}},  {10, {0x17, 0x70}},
      {11, {0x10, 0x50}}, {12, {0x13, 0x50}}, {13, {0x13, 0x70}}, {14, {0x14, 0x50}}, {15, {0x14, 0x70}}};
  for (const auto& c : cases) EXPECT_EQ(preamble_address_code(c.row), c.code) << "row " << c.row;
  EXPECT_THROW(preamble_address_code(0), CaptionError);
  EXPECT_THROW(preamble_address_code(16), CaptionError);
}

TEST(CaptionEncoder, RowsEndAtTheBottomRowEachWithItsOwnDoubledPreamble) {
  const std::vector<Pair> pairs = encode_pop_on({{20, 25, {"ab", "cd"}}}, 30);
  const int first = first_index_of(pairs, preamble_address_code(14));
  const int second = first_index_of(pairs, preamble_address_code(15));
  // A missing code gives -1, which must not be used as an index. The second row needs no such
  // check, because it has to equal first + 3.
  ASSERT_GE(first, 0);
  EXPECT_EQ(pairs[first + 1], pairs[first]);
  EXPECT_EQ(pairs[first + 2], with_parity({'a', 'b'}));
  EXPECT_EQ(second, first + 3);
  EXPECT_EQ(pairs[second + 1], pairs[second]);
  EXPECT_EQ(pairs[second + 2], with_parity({'c', 'd'}));
  // Two pairs of preamble and one of text from the second row end exactly where the EOC at frame
  // 20 begins, so no gap is left in the loading.
  EXPECT_EQ(second + 3, 20);
}

TEST(CaptionEncoder, ControlCodesAlwaysComeTwiceInConsecutivePairs) {
  const std::vector<Caption> captions = {{30, 45, {"First caption here.", "With two rows."}},
                                         {60, 75, {"Second one."}},
                                         {80, 95, {"Third, and last."}}};
  const std::vector<Pair> pairs = encode_pop_on(captions, 100);
  for (size_t i = 0; i < pairs.size();) {
    // The mask leaves out the parity bit and picks first bytes 0x10 to 0x1F. Text starts at 0x20,
    // and a null pair's 0x80 gives 0 under the mask, so neither is taken for a control code.
    const bool control = (pairs[i][0] & 0x70) == 0x10;
    if (!control) { ++i; continue; }
    ASSERT_LT(i + 1, pairs.size());
    EXPECT_EQ(pairs[i + 1], pairs[i]) << "control code at pair " << i << " sent once";
    // Skips both copies. Moving on by one would treat the second copy as a new code and compare it
    // with whatever follows.
    i += 2;
  }
  // Each code must start exactly on its requested frame, with the second copy on the next one,
  // even when several captions share the stream.
  for (const Caption& c : captions) {
    EXPECT_EQ(pairs[c.show_frame], with_parity(kEndOfCaption));
    EXPECT_EQ(pairs[c.show_frame + 1], with_parity(kEndOfCaption));
    EXPECT_EQ(pairs[c.erase_frame], with_parity(kEraseDisplayedMemory));
    EXPECT_EQ(pairs[c.erase_frame + 1], with_parity(kEraseDisplayedMemory));
  }
}

TEST(CaptionEncoder, LoadingWaitsForTheCaptionAheadAndFlowsAroundItsErase) {
  // "0123456789" needs 11 pairs of loading; between the first caption's EOC
  // (10, 11) and frame 25 there are 13 pairs, 2 of them the first one's EDM.
  // The loading fills the other 11, split around the EDM.
  const std::vector<Pair> pairs = encode_pop_on({{10, 14, {"A"}}, {25, 28, {"0123456789"}}}, 30);
  // Entry 0 is pair 12, the first after the doubled EOC. The EDM due at frame 14 falls after both
  // copies of RCL, so no doubled code is torn apart, and the last entry is the EOC at 25.
  const std::vector<Pair> expected_from_12 = {
      kResumeCaptionLoading, kResumeCaptionLoading, kEraseDisplayedMemory, kEraseDisplayedMemory,
      kEraseNonDisplayedMemory, kEraseNonDisplayedMemory, preamble_address_code(15), preamble_address_code(15),
      {'0', '1'}, {'2', '3'}, {'4', '5'}, {'6', '7'}, {'8', '9'}, kEndOfCaption};
  for (size_t i = 0; i < expected_from_12.size(); ++i)
    EXPECT_EQ(pairs[12 + i], with_parity(expected_from_12[i])) << "pair " << 12 + i;
  // One frame less leaves 12 pairs between the captions, 2 of them taken by the EDM. The remaining
  // 10 cannot hold 11 pairs of loading.
  EXPECT_THROW(encode_pop_on({{10, 14, {"A"}}, {24, 28, {"0123456789"}}}, 30), CaptionError);
}

TEST(CaptionEncoder, PairCountIsExactAndTheRestIsNullPairs) {
  // With no captions, a count of 0 must give an empty list, not a minimum length.
  for (int count : {0, 1, 7}) {
    const std::vector<Pair> pairs = encode_pop_on({}, count);
    EXPECT_EQ(pairs, std::vector<Pair>(static_cast<size_t>(count), kNullPair));
  }
}

TEST(CaptionEncoder, CaptionsThatCannotBePlacedAreRefusedByNumber) {
  const std::string long_row(kMaxRowLength + 1, 'x');
  // All cases run with 20 pairs, 0 to 19. "Hello" needs 9 pairs of loading but has 3 before its
  // frame. An erase at 11 meets the second copy of the EOC, and one at 19 has no pair left for its
  // second copy. When two captions collide, the message names the later one.
  const struct { const char* edge; std::vector<Caption> captions; const char* message; } cases[] = {
      {"no room to load before frame", {{3, 10, {"Hello"}}}, "caption 1 (\"Hello\")"},
      {"shows at frame 0", {{0, 10, {"A"}}}, "caption 1"},
      {"erased with its own EOC", {{10, 11, {"A"}}}, "erased at frame 11"},
      {"erased past the last pair", {{10, 19, {"A"}}}, "only 20 pictures"},
      {"next shows before the erase", {{10, 16, {"A"}}, {17, 19, {"B"}}}, "caption 2 (\"B\")"},
      {"row too long", {{10, 15, {long_row}}}, "1 to 32 characters"},
      {"too many rows", {{15, 18, {"a", "b", "c", "d", "e"}}}, "1 to 4 rows"},
      {"character with another meaning", {{10, 15, {"a*b"}}}, "character '*'"},
      {"character outside the set", {{10, 15, {"caf\xc3\xa9"}}}, "not in the basic caption set"},
  };
  for (const auto& c : cases) {
    try {
      encode_pop_on(c.captions, 20);
      // Reached only when the encoder did not throw, so an accepted caption counts as a failure.
      ADD_FAILURE() << c.edge << ": accepted";
    } catch (const CaptionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.edge << ": " << e.what();
    }
  }
}

TEST(CaptionScript, LinesGiveFramesAndRowsCommentsAndBlanksAreSkipped) {
  // Spaces before the first number, and spaces and a CR at the end of the line, are dropped, so
  // the text is exactly "Hello there.". A bar splits the text into rows.
  std::istringstream script("# show erase text\n\n30 45 Hello there.  \r\n  60 90 Two|rows\n");
  const std::vector<Caption> captions = parse_script(script);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].show_frame, 30);
  EXPECT_EQ(captions[0].erase_frame, 45);
  EXPECT_EQ(captions[0].rows, std::vector<std::string>{"Hello there."});
  EXPECT_EQ(captions[1].rows, (std::vector<std::string>{"Two", "rows"}));
}

TEST(CaptionScript, MalformedLinesAreRefusedWithTheirNumber) {
  for (const char* text : {"1 2 ok\nx 3 text\n", "1 2 ok\n40\n", "1 2 ok\n40 50\n"}) {
    std::istringstream script(text);
    try {
      parse_script(script);
      ADD_FAILURE() << text << ": accepted";
    } catch (const CaptionError& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
}

TEST(CaptionSourceFile, IsTheHeaderThenThePairsInOrder) {
  // The pairs already carry parity, as the encoder returns them, and are copied unchanged. The
  // null pair comes out as 0x80 0x80.
  const std::vector<std::uint8_t> bytes = caption_source_file({{0x94, 0x20}, kNullPair});
  std::vector<std::uint8_t> expected(kFileHeader.begin(), kFileHeader.end());
  expected.insert(expected.end(), {0x94, 0x20, 0x80, 0x80});
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace caption_maker
