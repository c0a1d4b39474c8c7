/*
 * Sorts a line-21 byte pair by range tests on its two seven-bit bytes, and converts commands,
 * preambles, mid-row codes and tab offsets to and from pairs. classify moves a control first byte
 * to its channel 1 form, so that control_kind needs one set of cases for both channels. The
 * decoding functions call classify first and then pick out bits without further range checks. The
 * building functions put the bits together and set the channel last; preambles use one row table
 * in both directions. Nothing here keeps state.
 */
#include "line21/control_codes.h"

#include <algorithm>

namespace tamrix {

namespace {

// Second-byte ranges of the control codes.
constexpr uint8_t kCommandLow = 0x20;       // misc commands, mid-row, attributes
constexpr uint8_t kCommandHigh = 0x2F;
constexpr uint8_t kPreambleLow = 0x40;      // preambles 0x40-0x7F
constexpr uint8_t kTabOffsetLow = 0x21;     // TO1-TO3 0x21-0x23
constexpr uint8_t kForegroundLow = 0x2D;    // foreground attributes 0x2D-0x2F

// Preamble second byte: 01 r aaaa u.
constexpr uint8_t kPreambleRowBit = 0x20;   // the second row of the first byte's pair
constexpr uint8_t kUnderlineBit = 0x01;     // preamble and mid-row alike
constexpr int kAttributeShift = 1;
constexpr uint8_t kPreambleAttributeMask = 0x0F;
constexpr uint8_t kItalicAttribute = 7;     // preamble aaaa / mid-row aaa
// Attributes 8-15 are the indents 0-28: 8 gives column 0 and 15 gives (15 - 8) * 4 = 28.
constexpr uint8_t kFirstIndentAttribute = 8;
constexpr uint8_t kMidRowAttributeMask = 0x07;
constexpr uint8_t kFirstRowSelect = 0x07;   // low three bits of a preamble's first byte

// Rows of a preamble by the first byte's low three bits and the row bit;
// 0 is no row (0x10 0x60-0x7F).
constexpr int kPreambleRows[8][2] = {
    {11, 0}, {1, 2}, {3, 4}, {12, 13}, {14, 15}, {5, 6}, {7, 8}, {9, 10},
};

uint8_t first_byte(uint16_t pair) { return static_cast<uint8_t>(pair >> 8) & kDataBitsMask; }
uint8_t second_byte(uint16_t pair) { return static_cast<uint8_t>(pair) & kDataBitsMask; }

uint16_t make_pair(uint8_t first, uint8_t second) {
  return static_cast<uint16_t>(first << 8 | second);
}

int channel_of(uint8_t first) { return (first & kChannelBit) != 0 ? 2 : 1; }

// Expects a first byte of 0x10-0x17 without parity; a channel 2 byte would miss the cases below.
// Preambles are tested before the switch because they occur after all eight first bytes.
CodeKind control_kind(uint8_t first_on_channel_1, uint8_t second) {
  if (second >= kPreambleLow) {
    const int row_bit = (second & kPreambleRowBit) != 0 ? 1 : 0;
    // 0x10 0x40 finds row 11, but 0x10 0x60 finds the 0 entry and is unassigned.
    return kPreambleRows[first_on_channel_1 & kFirstRowSelect][row_bit] != 0
               ? CodeKind::kPreamble
               : CodeKind::kUnassigned;
  }
  if (second < kCommandLow) return CodeKind::kUnassigned;
  // The second byte is 0x20-0x3F from here on, which is why the extended sets need no range test
  // of their own.
  const bool command_range = second <= kCommandHigh;
  switch (first_on_channel_1) {
    case kBackgroundFirst:
      return command_range ? CodeKind::kAttribute : CodeKind::kUnassigned;
    case kMidRowFirst:
      return command_range ? CodeKind::kMidRow : CodeKind::kSpecialChar;
    case kExtendedSpanishFrenchFirst:
    case kExtendedPortugueseGermanFirst:
      return CodeKind::kExtendedChar;
    case kMiscCommandFirst:
    case kMiscCommandField2First:
      return command_range ? CodeKind::kMiscCommand : CodeKind::kUnassigned;
    case kTabOffsetFirst:
      // The upper bound is exclusive: 0x21 + 3 = 0x24 is no longer a tab offset.
      if (second >= kTabOffsetLow && second < kTabOffsetLow + kMaxTabOffset) {
        return CodeKind::kTabOffset;
      }
      return second >= kForegroundLow && command_range ? CodeKind::kAttribute
                                                       : CodeKind::kUnassigned;
    default:
      return CodeKind::kUnassigned;
  }
}

}  // namespace

// For 0x1C2C the first byte becomes 0x14 on channel 1, 0x2C falls in the command range, and the
// result is kMiscCommand on channel 2.
CodeClass classify(uint16_t pair) {
  const uint8_t first = first_byte(pair);
  const uint8_t second = second_byte(pair);
  if (first == 0 && second == 0) return {CodeKind::kNull, 0};
  if (first >= kXdsFirstLow && first <= kXdsFirstHigh) return {CodeKind::kXds, 0};
  if (first >= kControlFirstLow && first <= kControlFirstHigh) {
    const CodeKind kind = control_kind(on_channel(first, 1), second);
    return {kind, kind == CodeKind::kUnassigned ? 0 : channel_of(first)};
  }
  // A first byte of 0 with a character after it is padding and a character.
  return {CodeKind::kPrintable, 0};
}

// The default takes in null, printable, XDS and unassigned pairs. A new control kind has to be
// listed here, or its second copy would run as another command.
bool is_control(CodeKind kind) {
  switch (kind) {
    case CodeKind::kPreamble:
    case CodeKind::kMidRow:
    case CodeKind::kMiscCommand:
    case CodeKind::kTabOffset:
    case CodeKind::kSpecialChar:
    case CodeKind::kExtendedChar:
    case CodeKind::kAttribute:
      return true;
    default:
      return false;
  }
}

std::optional<MiscCommand> misc_command(uint16_t pair) {
  if (classify(pair).kind != CodeKind::kMiscCommand) return std::nullopt;
  // The cast always meets a named command, since classify lets through 0x20-0x2F and MiscCommand
  // names all sixteen values.
  return static_cast<MiscCommand>(second_byte(pair));
}

// The enumerator's value is the second byte itself: kResumeCaptionLoading on channel 2 gives
// 0x1C20, or 0x1D20 with the field 2 variant.
uint16_t misc_command_pair(MiscCommand command, int channel, bool field2_variant) {
  const uint8_t first = field2_variant ? kMiscCommandField2First : kMiscCommandFirst;
  return make_pair(on_channel(first, channel), static_cast<uint8_t>(command));
}

// classify has already refused the table's 0 entry, so the row is 1-15. For 0x1476, low bits 4 and
// a set row bit give row 15, and (0x76 >> 1) & 0x0F = 11 gives indent 12.
std::optional<Preamble> decode_preamble(uint16_t pair) {
  if (classify(pair).kind != CodeKind::kPreamble) return std::nullopt;
  const uint8_t second = second_byte(pair);
  Preamble preamble;
  const int row_bit = (second & kPreambleRowBit) != 0 ? 1 : 0;
  preamble.row = kPreambleRows[first_byte(pair) & kFirstRowSelect][row_bit];
  preamble.underline = (second & kUnderlineBit) != 0;
  const int attribute = (second >> kAttributeShift) & kPreambleAttributeMask;
  if (attribute >= kFirstIndentAttribute) {
    preamble.indent = (attribute - kFirstIndentAttribute) * kIndentStep;
  } else if (attribute == kItalicAttribute) {
    preamble.italic = true;
  } else {
    // Values 0-6 are left here and match the order of CaptionColour, which must not be rearranged.
    preamble.colour = static_cast<CaptionColour>(attribute);
  }
  return preamble;
}

namespace {

// Searches the row table backwards. Each row from 1 to 15 stands in it once, so the clamped row
// always finds its entry and the loops need no early exit. Row 15 is at [4][1], giving 0x14 and
// the row bit; with attribute 8 the pair is 0x1470.
uint16_t preamble_with_attribute(int row, int attribute, bool underline, int channel) {
  row = std::clamp(row, 1, kRowCount);
  uint8_t first = kBackgroundFirst;
  uint8_t second = kPreambleLow;
  for (uint8_t select = 0; select <= kFirstRowSelect; ++select) {
    for (int row_bit = 0; row_bit < 2; ++row_bit) {
      if (kPreambleRows[select][row_bit] != row) continue;
      first = static_cast<uint8_t>(kControlFirstLow | select);
      if (row_bit != 0) second |= kPreambleRowBit;
    }
  }
  // The attribute must be 0-15: shifted, 15 becomes 0x1E and stays clear of the row bit 0x20.
  second |= static_cast<uint8_t>(attribute << kAttributeShift);
  if (underline) second |= kUnderlineBit;
  return make_pair(on_channel(first, channel), second);
}

}  // namespace

// Indent 14 becomes step 3, which is column 12; a tab offset can cover the other two columns.
uint16_t preamble_pair(int row, int indent, bool underline, int channel) {
  const int step = std::clamp(indent, 0, kMaxIndent) / kIndentStep;
  return preamble_with_attribute(row, kFirstIndentAttribute + step, underline, channel);
}

uint16_t italic_preamble_pair(int row, bool underline, int channel) {
  return preamble_with_attribute(row, kItalicAttribute, underline, channel);
}

std::optional<MidRowStyle> decode_mid_row(uint16_t pair) {
  if (classify(pair).kind != CodeKind::kMidRow) return std::nullopt;
  const uint8_t second = second_byte(pair);
  MidRowStyle style;
  style.underline = (second & kUnderlineBit) != 0;
  const int attribute = (second >> kAttributeShift) & kMidRowAttributeMask;
  if (attribute == kItalicAttribute) {
    style.italic = true;
  } else {
    style.colour = static_cast<CaptionColour>(attribute);
  }
  return style;
}

// Italics with underline give 0x20 | 0x0E | 0x01 = 0x2F; with neither, 0x20 is plain white.
uint16_t mid_row_pair(bool italic, bool underline, int channel) {
  uint8_t second = kCommandLow;
  if (italic) second |= static_cast<uint8_t>(kItalicAttribute << kAttributeShift);
  if (underline) second |= kUnderlineBit;
  return make_pair(on_channel(kMidRowFirst, channel), second);
}

int tab_offset_columns(uint16_t pair) {
  if (classify(pair).kind != CodeKind::kTabOffset) return 0;
  return second_byte(pair) - kTabOffsetLow + 1;
}

// A request for 0 columns still moves by one, so leave the code out when no move is wanted. Five
// columns give 3, and the rest needs another code.
uint16_t tab_offset_pair(int columns, int channel) {
  const int clamped = std::clamp(columns, 1, kMaxTabOffset);
  return make_pair(on_channel(kTabOffsetFirst, channel),
                   static_cast<uint8_t>(kTabOffsetLow + clamped - 1));
}

}  // namespace tamrix
