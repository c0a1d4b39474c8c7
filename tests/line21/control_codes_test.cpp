// Control codes as the encoder sends them and the decoder reads them: every
// preamble the encoder can make comes back as its row, indent and styles, and
// each code family is told apart from its neighbours in the same byte ranges.
#include <gtest/gtest.h>

#include "line21/control_codes.h"

namespace tamrix::testing {
namespace {

// In the second byte each indent step adds 2 and underline adds 1. For row 15, 0x70 is indent 0,
// so 28 columns with underline give 0x70 + 14 + 1 = 0x7F.
TEST(Preamble, EveryRowIndentAndChannelComesBack) {
  for (int channel = 1; channel <= 2; ++channel) {
    for (int row = 1; row <= kRowCount; ++row) {
      // A preamble can carry only multiples of kIndentStep, so the loop walks by that step instead
      // of by column.
      for (int indent = 0; indent <= kMaxIndent; indent += kIndentStep) {
        for (bool underline : {false, true}) {
          const uint16_t pair = preamble_pair(row, indent, underline, channel);
          ASSERT_EQ(classify(pair).channel, channel);
          const auto preamble = decode_preamble(pair);
          // The assertion comes before the reads through the optional, and its message names the
          // row and indent that failed.
          ASSERT_TRUE(preamble.has_value()) << row << " " << indent;
          EXPECT_EQ(preamble->row, row);
          EXPECT_EQ(preamble->indent, indent);
          EXPECT_EQ(preamble->underline, underline);
          EXPECT_FALSE(preamble->italic);
        }
      }
      // The italic form has no indent argument, so it is tested once a row, outside the indent
      // loop, and must decode to indent 0.
      const auto italic = decode_preamble(italic_preamble_pair(row, true, channel));
      ASSERT_TRUE(italic.has_value());
      EXPECT_EQ(italic->row, row);
      EXPECT_EQ(italic->indent, 0);
      EXPECT_TRUE(italic->italic);
      EXPECT_TRUE(italic->underline);
    }
  }
}

// The expected values are in the order row, indent, italic, underline, colour.
struct PreambleCase {
  uint16_t pair;
  Preamble expected;
};

// Fixed bytes pin the row layout, which the loop above cannot do on its own. Bit 0x20 of the
// second byte picks the second row of a pair: 0x1140 is row 1 and 0x1160 row 2. 0x1C70 is 0x1470
// on channel 2 and gives the same row.
TEST(Preamble, KnownPairsDecode) {
  const PreambleCase cases[] = {
      {0x1140, {1, 0, false, false, CaptionColour::kWhite}},
      {0x1160, {2, 0, false, false, CaptionColour::kWhite}},
      {0x1040, {11, 0, false, false, CaptionColour::kWhite}},
      {0x1360, {13, 0, false, false, CaptionColour::kWhite}},
      {0x1470, {15, 0, false, false, CaptionColour::kWhite}},
      {0x947F, {15, 28, false, true, CaptionColour::kWhite}},  // parity bits ignored
      {0x144E, {14, 0, true, false, CaptionColour::kWhite}},
      {0x1747, {9, 0, false, true, CaptionColour::kCyan}},
      {0x1C70, {15, 0, false, false, CaptionColour::kWhite}},
  };
  for (const PreambleCase& c : cases) {
    const auto preamble = decode_preamble(c.pair);
    ASSERT_TRUE(preamble.has_value()) << std::hex << c.pair;
    EXPECT_EQ(preamble->row, c.expected.row) << std::hex << c.pair;
    EXPECT_EQ(preamble->indent, c.expected.indent) << std::hex << c.pair;
    EXPECT_EQ(preamble->italic, c.expected.italic) << std::hex << c.pair;
    EXPECT_EQ(preamble->underline, c.expected.underline) << std::hex << c.pair;
    EXPECT_EQ(preamble->colour, c.expected.colour) << std::hex << c.pair;
  }
}

// The channel is 0 for kinds that name none: null, printable, XDS and unassigned pairs.
struct ClassifyCase {
  uint16_t pair;
  CodeKind kind;
  int channel;
};

// The first byte alone does not settle the kind. After 0x17, 0x21 is a tab offset, 0x24 is
// unassigned and 0x2D is an attribute. 0x8080 is null because parity bits are left out of the
// comparison.
TEST(Classify, TellsCodeFamiliesApart) {
  const ClassifyCase cases[] = {
      {0x0000, CodeKind::kNull, 0},
      {0x8080, CodeKind::kNull, 0},
      {0x4142, CodeKind::kPrintable, 0},
      {0x0041, CodeKind::kPrintable, 0},
      {0x0103, CodeKind::kXds, 0},
      {0x0F1A, CodeKind::kXds, 0},
      {0x1420, CodeKind::kMiscCommand, 1},
      {0x1C2F, CodeKind::kMiscCommand, 2},
      {0x152C, CodeKind::kMiscCommand, 1},
      {0x1D2C, CodeKind::kMiscCommand, 2},
      {0x1440, CodeKind::kPreamble, 1},
      {0x1060, CodeKind::kUnassigned, 0},
      {0x112E, CodeKind::kMidRow, 1},
      {0x1137, CodeKind::kSpecialChar, 1},
      {0x1220, CodeKind::kExtendedChar, 1},
      {0x1B3F, CodeKind::kExtendedChar, 2},
      {0x1721, CodeKind::kTabOffset, 1},
      {0x1F23, CodeKind::kTabOffset, 2},
      {0x1724, CodeKind::kUnassigned, 0},
      {0x172D, CodeKind::kAttribute, 1},
      {0x1020, CodeKind::kAttribute, 1},
      {0x1430, CodeKind::kUnassigned, 0},
      {0x1410, CodeKind::kUnassigned, 0},
  };
  for (const ClassifyCase& c : cases) {
    const CodeClass code = classify(c.pair);
    EXPECT_EQ(code.kind, c.kind) << std::hex << c.pair;
    EXPECT_EQ(code.channel, c.channel) << std::hex << c.pair;
  }
}

TEST(Codes, CommandsMidRowAndTabsComeBack) {
  for (int channel = 1; channel <= 2; ++channel) {
    // Field 2 uses its own first byte for these commands, 0x15 or 0x1D in place of 0x14 or 0x1C,
    // and both forms must read as the same command and channel.
    for (bool field2 : {false, true}) {
      const uint16_t pair = misc_command_pair(MiscCommand::kEndOfCaption, channel, field2);
      EXPECT_EQ(misc_command(pair), MiscCommand::kEndOfCaption);
      EXPECT_EQ(classify(pair).channel, channel);
    }
    for (bool italic : {false, true}) {
      for (bool underline : {false, true}) {
        const auto style = decode_mid_row(mid_row_pair(italic, underline, channel));
        ASSERT_TRUE(style.has_value());
        EXPECT_EQ(style->italic, italic);
        EXPECT_EQ(style->underline, underline);
      }
    }
    // Offsets start at 1, as there is no code for a tab of no columns.
    for (int columns = 1; columns <= kMaxTabOffset; ++columns) {
      EXPECT_EQ(tab_offset_columns(tab_offset_pair(columns, channel)), columns);
    }
  }
  // Literal bytes catch an encoder and decoder that agree with each other on a wrong value. 0x1473
  // is row 15 (0x70), one indent step (2) and underline (1).
  EXPECT_EQ(misc_command_pair(MiscCommand::kResumeCaptionLoading, 2), 0x1C20);
  EXPECT_EQ(preamble_pair(15, 4, true, 1), 0x1473);
}

}  // namespace
}  // namespace tamrix::testing
