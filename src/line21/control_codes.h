// Line-21 control codes: what a byte pair is, and the pairs of the commands,
// preamble address codes, mid-row codes and tab offsets of either data
// channel. Pairs hold the first byte in the high half. Every function here
// ignores the parity bits of its input and returns pairs without parity (give
// them parity with pair_with_odd_parity); check parity before classifying.
#pragma once

#include <cstdint>
#include <optional>

namespace tamrix {

// A control pair's first byte is 0001 C xxx: C (0x08) selects data channel 2.
// Printable characters are 0x20-0x7F; first bytes 0x01-0x0F belong to XDS.
inline constexpr uint8_t kDataBitsMask = 0x7F;      // a byte without its parity bit
inline constexpr uint8_t kChannelBit = 0x08;        // 0x14 channel 1, 0x1C channel 2
inline constexpr uint8_t kControlFirstLow = 0x10;   // control first bytes 0x10-0x1F
inline constexpr uint8_t kControlFirstHigh = 0x1F;
inline constexpr uint8_t kPrintableLow = 0x20;      // printable characters 0x20-0x7F
inline constexpr uint8_t kXdsFirstLow = 0x01;       // XDS first bytes 0x01-0x0F
inline constexpr uint8_t kXdsFirstHigh = 0x0F;
inline constexpr uint8_t kXdsEnd = 0x0F;            // 0F cs: the end of an XDS packet

// First bytes on channel 1 (add kChannelBit for channel 2).
//   0x10 0x20-0x2F  background attributes            (ignored by decoders)
//   0x11 0x20-0x2F  mid-row codes
//   0x11 0x30-0x3F  special characters
//   0x12 0x20-0x3F  extended characters, Spanish/French set
//   0x13 0x20-0x3F  extended characters, Portuguese/German/Danish set
//   0x14 0x20-0x2F  miscellaneous commands (0x15 0x20-0x2F: the same on field 2)
//   0x17 0x21-0x23  tab offsets 1-3
//   0x17 0x2D-0x2F  foreground attributes            (ignored by decoders)
//   0x10-0x17 0x40-0x7F  preamble address codes
inline constexpr uint8_t kBackgroundFirst = 0x10;
inline constexpr uint8_t kMidRowFirst = 0x11;
inline constexpr uint8_t kSpecialCharFirst = 0x11;
inline constexpr uint8_t kExtendedSpanishFrenchFirst = 0x12;
inline constexpr uint8_t kExtendedPortugueseGermanFirst = 0x13;
inline constexpr uint8_t kMiscCommandFirst = 0x14;
inline constexpr uint8_t kMiscCommandField2First = 0x15;
inline constexpr uint8_t kTabOffsetFirst = 0x17;

// The first byte `first_on_channel_1` moved to `channel` (1 or 2).
constexpr uint8_t on_channel(uint8_t first_on_channel_1, int channel) {
  return static_cast<uint8_t>(channel == 2 ? first_on_channel_1 | kChannelBit
                                           : first_on_channel_1 & ~kChannelBit);
}

// Miscellaneous commands: the second byte after 0x14 / 0x1C (or 0x15 / 0x1D).
enum class MiscCommand : uint8_t {
  kResumeCaptionLoading = 0x20,     // RCL: pop-on, characters go to the hidden memory
  kBackspace = 0x21,                // BS
  kAlarmOff = 0x22,                 // AOF (unused)
  kAlarmOn = 0x23,                  // AON (unused)
  kDeleteToEndOfRow = 0x24,         // DER
  kRollUp2 = 0x25,                  // RU2: roll-up with 2 rows
  kRollUp3 = 0x26,                  // RU3
  kRollUp4 = 0x27,                  // RU4
  kFlashOn = 0x28,                  // FON
  kResumeDirectCaptioning = 0x29,   // RDC: paint-on
  kTextRestart = 0x2A,              // TR: text mode
  kResumeTextDisplay = 0x2B,        // RTD: text mode
  kEraseDisplayedMemory = 0x2C,     // EDM
  kCarriageReturn = 0x2D,           // CR
  kEraseNonDisplayedMemory = 0x2E,  // ENM
  kEndOfCaption = 0x2F,             // EOC: swap the memories, the loaded caption shows
};

enum class CodeKind {
  kNull,           // both bytes 0 (padding)
  kPrintable,      // one or two basic characters (a 0 byte is padding)
  kPreamble,       // preamble address code
  kMidRow,         // mid-row style code; shows as a space
  kMiscCommand,    // one of MiscCommand
  kTabOffset,      // move 1-3 columns right
  kSpecialChar,    // 0x11 0x30-0x3F
  kExtendedChar,   // 0x12 / 0x13 0x20-0x3F; replaces the character before it
  kAttribute,      // background or foreground attribute code
  kXds,            // first byte 0x01-0x0F: XDS start, continue or end
  kUnassigned,     // a control first byte with a second byte of no code
};

struct CodeClass {
  CodeKind kind = CodeKind::kNull;
  // Data channel 1 or 2 of a channel-bound control code; 0 for kNull,
  // kPrintable, kXds and kUnassigned, which belong to no channel by themselves.
  int channel = 0;
};

// What the pair is and which data channel it speaks to.
CodeClass classify(uint16_t pair);

// True for the kinds that count as control codes: they are sent twice, and a
// copy in the pair right after the first is taken once.
bool is_control(CodeKind kind);

// The command of a kMiscCommand pair; nullopt for any other pair.
std::optional<MiscCommand> misc_command(uint16_t pair);

// The pair of `command` on `channel` (1 or 2); `field2_variant` gives the
// 0x15 / 0x1D first byte that some encoders use on field 2.
uint16_t misc_command_pair(MiscCommand command, int channel, bool field2_variant = false);

// Preamble address codes. Second byte 01 r a aaa u, where r picks the second
// row of the first byte's pair of rows, u is underline, and aaaa is a colour
// (0-6), white italics (7) or white with an indent of 4 * (aaaa - 8) (8-15).
enum class CaptionColour : uint8_t {
  kWhite, kGreen, kBlue, kCyan, kRed, kYellow, kMagenta,
};
inline constexpr int kRowCount = 15;
inline constexpr int kColumnCount = 32;
inline constexpr int kIndentStep = 4;
inline constexpr int kMaxIndent = 28;

struct Preamble {
  int row = kRowCount;  // 1 (top) to 15 (bottom)
  int indent = 0;       // column of the cursor, 0-28 in steps of 4
  bool italic = false;
  bool underline = false;
  CaptionColour colour = CaptionColour::kWhite;
};

// The preamble of a kPreamble pair; nullopt for any other pair (0x10 with
// the second row bit set is no preamble).
std::optional<Preamble> decode_preamble(uint16_t pair);

// A preamble that puts the cursor on `row` (1-15) at `indent` (0-28, rounded
// down to a step of 4), white, not italic. Out-of-range values are clamped.
uint16_t preamble_pair(int row, int indent, bool underline, int channel);
// A preamble that starts `row` at column 0 in white italics.
uint16_t italic_preamble_pair(int row, bool underline, int channel);

// Mid-row codes: 0x11 0x20-0x2F, second byte 0010 aaa u; aaa is a colour
// (0-6) or italics (7). A colour code also ends italics; italics keeps the
// colour. Underline follows u either way.
struct MidRowStyle {
  CaptionColour colour = CaptionColour::kWhite;
  bool italic = false;
  bool underline = false;
};

// The style of a kMidRow pair; nullopt for any other pair.
std::optional<MidRowStyle> decode_mid_row(uint16_t pair);
// A mid-row code that turns italics on (white italics) or off (plain white).
uint16_t mid_row_pair(bool italic, bool underline, int channel);

// Tab offsets move the cursor 1-3 columns right.
inline constexpr int kMaxTabOffset = 3;
// The column count of a kTabOffset pair; 0 for any other pair.
int tab_offset_columns(uint16_t pair);
// The tab offset of `columns` (1-3, clamped) on `channel`.
uint16_t tab_offset_pair(int columns, int channel);

}  // namespace tamrix
