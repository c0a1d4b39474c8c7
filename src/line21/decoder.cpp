/*
 * Replays the caption codes of one data channel on two screens, one displayed and one hidden, and
 * turns what was displayed into timed cues. Each pair goes from push through handle, which checks
 * parity, drops doubled codes and follows the current channel, to the functions that edit a
 * screen. touch notes edits of the displayed screen, and show, open_live_cue and close_cue set the
 * times. Pairs must come in rising frame order, and finish ends the last cue; take_cues hands over
 * the closed ones. ChannelActivity separately records which services a stream uses.
 */
#include "line21/decoder.h"

#include <algorithm>

#include "caption_files/timecode.h"
#include "line21/charset.h"
#include "line21/parity.h"

namespace tamrix {

namespace {

constexpr uint8_t kSolidBlock = 0x7F;  // shown for a character byte that fails parity
constexpr int kLastColumn = kColumnCount - 1;
// Rows counted from 0 inside the decoder; a cue whose last row is above
// this one stands at the top of the screen.
constexpr int kMiddleRow = kRowCount / 2;

// A pair as received: its seven-bit bytes and whether each passed parity.
struct ReceivedPair {
  uint8_t first;
  uint8_t second;
  bool high_ok;
  bool low_ok;
  uint16_t data() const { return static_cast<uint16_t>(first << 8 | second); }
};

// Parity is tested on the raw bytes, because masking removes the bit it depends on.
ReceivedPair receive(uint16_t pair) {
  const auto high = static_cast<uint8_t>(pair >> 8);
  const auto low = static_cast<uint8_t>(pair);
  return {static_cast<uint8_t>(high & kDataBitsMask), static_cast<uint8_t>(low & kDataBitsMask),
          has_odd_parity(high), has_odd_parity(low)};
}

constexpr int kRollUp2Rows = 2;  // RU2, RU3 and RU4 follow each other
// Sizes the buffer in move_window, so it must not be less than the deepest roll-up command.
constexpr int kMaxRollUpRows = 4;

std::string_view space() { return basic_character(' '); }

// Takes only the three roll-up commands: 0x27 - 0x25 + 2 = 4 rows for RU4.
int roll_up_rows(MiscCommand command) {
  return static_cast<int>(command) - static_cast<int>(MiscCommand::kRollUp2) + kRollUp2Rows;
}

}  // namespace

Line21Decoder::Line21Decoder(int channel) : channel_(channel == 2 ? 2 : 1) {}

// Paint-on text becomes a cue when its burst ends, which is at the first frame that leaves the
// displayed screen alone. After writes on frames 10 and 11, a null on 12 or a next pair on frame
// 20 both start the cue at 12.
void Line21Decoder::push(int64_t frame, uint16_t pair) {
  // Frames without data end a paint-on burst as nulls would.
  if (dirty_ && last_frame_ >= 0 && frame > last_frame_ + 1) show(last_frame_ + 1);
  last_frame_ = frame;
  frame_ = frame;
  touched_ = false;
  handle(pair);
  // Kept for the next pair, which takes it over if it turns out to be the second copy of a control
  // code.
  previous_touched_ = touched_;
  if (dirty_ && !touched_) show(frame);
}

// If a burst ran up to the frame just before this one, its cue would have no length, so nothing is
// shown for it.
void Line21Decoder::finish(int64_t frame) {
  if (dirty_ && last_frame_ >= 0 && frame > last_frame_ + 1) show(last_frame_ + 1);
  close_cue(frame);
  dirty_ = false;
}

// A cue still open is not among these; it joins the queue when it is closed.
std::vector<Cue> Line21Decoder::take_cues() {
  std::vector<Cue> cues;
  cues.swap(cues_);
  return cues;
}

void Line21Decoder::handle(uint16_t pair) {
  const ReceivedPair received = receive(pair);
  const uint8_t first = received.first;
  const uint8_t second = received.second;
  const bool high_ok = received.high_ok;
  const bool low_ok = received.low_ok;
  // A damaged control, XDS or null pair cannot be told from another one.
  if (first < kPrintableLow && !(high_ok && low_ok)) {
    // Forgetting the last code lets an intact copy after a damaged first one run as the command.
    previous_control_.reset();
    return;
  }
  const uint16_t data = received.data();
  const CodeClass code = classify(data);

  // Control codes are sent twice so that one copy survives a damaged pair;
  // the copy right after the first is not a second command, but a third is.
  if (is_control(code.kind) && previous_control_ == data) {
    previous_control_.reset();
    touched_ = previous_touched_;  // the copy belongs to its first: no end of a burst
    return;
  }
  // Nulls and characters also clear the memory, so a copy counts as one only in the very next
  // pair.
  previous_control_ = is_control(code.kind) ? std::optional<uint16_t>(data) : std::nullopt;

  switch (code.kind) {
    case CodeKind::kNull:
      return;
    case CodeKind::kXds:
      // Captions resume after an XDS packet with a control code of their own.
      in_xds_ = first != kXdsEnd;
      current_channel_ = 0;
      return;
    case CodeKind::kUnassigned:
      // After XDS the current channel is still 0, so characters stay ignored until a control code
      // names a channel.
      in_xds_ = false;
      return;
    case CodeKind::kPrintable:
      if (in_xds_ || current_channel_ != channel_ || !captions_active()) return;
      // Each byte is judged by its own parity: a damaged one becomes a block while its good
      // neighbour is still written. Good bytes below 0x20, such as padding, write nothing.
      for (const auto& [byte, ok] : {std::pair{first, high_ok}, std::pair{second, low_ok}}) {
        if (!ok) {
          write(basic_character(kSolidBlock));
        } else if (byte >= kPrintableLow) {
          write(basic_character(byte));
        }
      }
      return;
    default:
      in_xds_ = false;
      // Codes of the other channel are followed too, so that the characters after them are not
      // written here.
      current_channel_ = code.channel;
      if (code.channel == channel_) handle_control(code.kind, data);
      return;
  }
}

// Commands come before the captions_active test because some of them are what makes captions
// active. The results of the decoding calls are used unchecked, as kind was found from this same
// data.
void Line21Decoder::handle_control(CodeKind kind, uint16_t data) {
  if (kind == CodeKind::kMiscCommand) {
    handle_command(*misc_command(data));
    return;
  }
  if (!captions_active()) return;
  switch (kind) {
    case CodeKind::kPreamble:
      handle_preamble(*decode_preamble(data));
      return;
    case CodeKind::kMidRow: {
      // The space is written before the style changes, so it keeps the old style and the new one
      // starts in the next cell.
      write(space());
      const MidRowStyle style = *decode_mid_row(data);
      italic_ = style.italic;
      underline_ = style.underline;
      return;
    }
    case CodeKind::kTabOffset:
      column_ = std::min(column_ + tab_offset_columns(data), kLastColumn);
      return;
    case CodeKind::kSpecialChar:
    case CodeKind::kExtendedChar: {
      const auto character = two_byte_character(static_cast<uint8_t>(data >> 8),
                                                static_cast<uint8_t>(data));
      if (!character) return;
      // An extended character follows the basic one it stands in for.
      if (character->replaces_previous && column_ > 0) --column_;
      write(character->text);
      return;
    }
    default:
      return;  // attributes: colours and backgrounds are not kept
  }
}

void Line21Decoder::handle_command(MiscCommand command) {
  switch (command) {
    case MiscCommand::kResumeCaptionLoading:
      text_mode_ = false;
      // Later paint-on writes change the displayed screen in place. Freezing first lets an open
      // roll-up cue keep the rows it has now.
      freeze_cue();
      mode_ = Mode::kPopOn;
      return;
    case MiscCommand::kResumeDirectCaptioning:
      text_mode_ = false;
      freeze_cue();
      mode_ = Mode::kPaintOn;
      return;
    case MiscCommand::kRollUp2:
    case MiscCommand::kRollUp3:
    case MiscCommand::kRollUp4:
      text_mode_ = false;
      set_roll_up(roll_up_rows(command));
      return;
    case MiscCommand::kTextRestart:
    case MiscCommand::kResumeTextDisplay:
      text_mode_ = true;
      return;
    case MiscCommand::kEndOfCaption:
      text_mode_ = false;
      // The old cue must close before the swap, since a live cue takes its text from the displayed
      // screen. The screen swapped out is not cleared and becomes the hidden one.
      close_cue(frame_);
      displayed_ = 1 - displayed_;
      mode_ = Mode::kPopOn;
      show(frame_);
      return;
    case MiscCommand::kEraseDisplayedMemory:
      // Closing comes before clearing, or a live cue would come out empty. A burst not yet shown
      // is dropped with the screen.
      close_cue(frame_);
      displayed() = Screen{};
      dirty_ = false;
      return;
    case MiscCommand::kEraseNonDisplayedMemory:
      screens_[1 - displayed_] = Screen{};
      return;
    case MiscCommand::kBackspace:
      if (captions_active()) backspace();
      return;
    case MiscCommand::kDeleteToEndOfRow:
      if (captions_active()) delete_to_end_of_row();
      return;
    case MiscCommand::kCarriageReturn:
      if (captions_active() && mode_ == Mode::kRollUp) carriage_return();
      return;
    case MiscCommand::kAlarmOff:
    case MiscCommand::kAlarmOn:
    case MiscCommand::kFlashOn:
      return;
  }
}

void Line21Decoder::handle_preamble(const Preamble& preamble) {
  int row = preamble.row - 1;
  if (mode_ == Mode::kRollUp) {
    // The base row must leave room for the window above it: with 4 rows, a preamble for row 1 is
    // moved to index 3.
    row = std::max(row, roll_rows_ - 1);
    if (row != base_row_) move_window(row);
  }
  row_ = row;
  column_ = preamble.indent;
  italic_ = preamble.italic;
  underline_ = preamble.underline;
}

void Line21Decoder::write(std::string_view text) {
  // Past the last column every character lands on the last cell.
  const int column = std::min(column_, kLastColumn);
  Screen& screen = target();
  screen[row_][column] = Cell{text, italic_, underline_};
  // After the last cell the cursor stands at 32, one past the row, so a backspace or an extended
  // character steps back onto cell 31.
  column_ = column + 1;
  touch(screen);
}

void Line21Decoder::backspace() {
  if (column_ == 0) return;
  column_ = std::min(column_, kColumnCount) - 1;
  Screen& screen = target();
  screen[row_][column_] = Cell{};
  touch(screen);
}

// Clears from the cursor's own cell onwards and leaves the cursor in place. At column 32 no cell
// changes, yet the call still counts as a touch.
void Line21Decoder::delete_to_end_of_row() {
  Screen& screen = target();
  for (int column = column_; column < kColumnCount; ++column) screen[row_][column] = Cell{};
  touch(screen);
}

// Ends the cue with the rows as they stood, then scrolls. With base row 14 and 3 rows, 13 moves to
// 12, 14 to 13, and 14 is cleared. Rows that remain start a new live cue at this frame; otherwise
// the next character opens one.
void Line21Decoder::carriage_return() {
  close_cue(frame_);
  Screen& screen = displayed();
  for (int row = base_row_ - roll_rows_ + 1; row < base_row_; ++row) {
    screen[row] = screen[row + 1];
  }
  screen[base_row_] = Row{};
  // The new row starts plain, at its first column.
  row_ = base_row_;
  column_ = 0;
  italic_ = false;
  underline_ = false;
  if (!is_empty(screen)) open_live_cue();
}

void Line21Decoder::set_roll_up(int rows) {
  // Roll-up starts on a clean screen; a new depth keeps the rows it can.
  if (mode_ != Mode::kRollUp) {
    close_cue(frame_);
    screens_ = {};
    dirty_ = false;
    base_row_ = kRowCount - 1;
    row_ = base_row_;
    column_ = 0;
    italic_ = false;
    underline_ = false;
  }
  mode_ = Mode::kRollUp;
  roll_rows_ = rows;
  // The new depth must already be set, because move_window carries over that many rows and clears
  // the others. A base row of 1 with 4 rows moves down to 3.
  move_window(std::max(base_row_, rows - 1));
  row_ = base_row_;
}

// Copies the window bottom row first into a buffer, since old and new places may overlap, then
// clears the screen and writes the rows at the new base. The row count is limited so that no index
// falls below 0.
void Line21Decoder::move_window(int base_row) {
  Screen& screen = displayed();
  std::array<Row, kMaxRollUpRows> window{};
  const int rows = std::min(roll_rows_, base_row_ + 1);
  for (int i = 0; i < rows; ++i) window[i] = screen[base_row_ - i];
  const Screen before = screen;
  screen = Screen{};
  for (int i = 0; i < rows && base_row - i >= 0; ++i) screen[base_row - i] = window[i];
  base_row_ = base_row;
  // A move that changes nothing must not count as an edit, or a repeated roll-up command on an
  // empty screen would open a cue.
  if (!is_same(before, screen)) touch(screen);
}

Line21Decoder::Screen& Line21Decoder::displayed() { return screens_[displayed_]; }

Line21Decoder::Screen& Line21Decoder::target() {
  return mode_ == Mode::kPopOn ? screens_[1 - displayed_] : displayed();
}

bool Line21Decoder::captions_active() const { return !text_mode_ && mode_ != Mode::kNone; }

// Compares addresses to tell the screens apart; edits of the hidden one have no effect on timing.
// A roll-up edit opens a cue at once, while other edits wait for the end of the burst.
void Line21Decoder::touch(const Screen& screen) {
  if (&screen != &screens_[displayed_]) return;
  touched_ = true;
  if (mode_ != Mode::kRollUp) {
    dirty_ = true;
  } else if (!cue_open_) {
    open_live_cue();
  }
}

// A live cue holds no copy of its text. close_cue reads the displayed screen, so code that
// replaces that screen has to close or freeze the cue first.
void Line21Decoder::open_live_cue() {
  cue_open_ = true;
  cue_live_ = true;
  cue_start_ = frame_;
}

// Takes a copy of the screen, so that later edits do not reach the open cue. An empty screen ends
// the previous cue and opens none.
void Line21Decoder::show(int64_t frame) {
  close_cue(frame);
  dirty_ = false;
  if (is_empty(displayed())) return;
  cue_screen_ = displayed();
  cue_open_ = true;
  cue_live_ = false;
  cue_start_ = frame;
}

// Does nothing when no cue is open, so callers need not check.
void Line21Decoder::close_cue(int64_t frame) {
  if (!cue_open_) return;
  cue_open_ = false;
  emit(cue_live_ ? displayed() : cue_screen_, cue_start_, frame);
}

void Line21Decoder::freeze_cue() {
  if (!cue_open_ || !cue_live_) return;
  cue_screen_ = displayed();
  cue_live_ = false;
}

namespace {

bool is_blank(std::string_view text) { return text.empty() || text == " "; }

}  // namespace

bool Line21Decoder::is_empty(const Screen& screen) {
  for (const Row& row : screen) {
    for (const Cell& cell : row) {
      if (!is_blank(cell.text)) return false;
    }
  }
  return true;
}

bool Line21Decoder::is_same(const Screen& a, const Screen& b) {
  for (int row = 0; row < kRowCount; ++row) {
    for (int column = 0; column < kColumnCount; ++column) {
      const Cell& x = a[row][column];
      const Cell& y = b[row][column];
      if (x.text != y.text || x.italic != y.italic || x.underline != y.underline) return false;
    }
  }
  return true;
}

void Line21Decoder::emit(const Screen& screen, int64_t start, int64_t end) {
  // Two changes on the same frame leave a cue of no length, which is dropped.
  if (end <= start) return;
  Cue cue;
  cue.start_ms = ms_of_frame(start);
  cue.end_ms = ms_of_frame(end);
  for (int row = 0; row < kRowCount; ++row) {
    const Row& cells = screen[row];
    const auto shown = [&](int column) { return !is_blank(cells[column].text); };
    int first = 0;
    while (first < kColumnCount && !shown(first)) ++first;
    if (first == kColumnCount) continue;
    int last = kLastColumn;
    while (!shown(last)) --last;
    CueLine line;
    line.row = row + 1;
    // Joins neighbouring cells of one style into a span and starts a new span when italics or
    // underline change.
    const auto append = [&line](std::string_view text, bool italic, bool underline) {
      if (line.spans.empty() || line.spans.back().italic != italic ||
          line.spans.back().underline != underline) {
        line.spans.push_back(TextSpan{std::string(), italic, underline});
      }
      line.spans.back().text += text;
    };
    int left = first;  // the last shown cell so far
    // Both ends of the range are shown cells, so the search for the right side of a gap stops at
    // last at the latest.
    for (int column = first; column <= last; ++column) {
      const Cell& cell = cells[column];
      if (shown(column)) {
        left = column;
        append(cell.text, cell.italic, cell.underline);
        continue;
      }
      // A gap takes the style both its sides share, so that a mid-row code's
      // space falls outside the words it styles.
      int right = column + 1;
      while (!shown(right)) ++right;
      append(space(), cells[left].italic && cells[right].italic,
             cells[left].underline && cells[right].underline);
    }
    cue.lines.push_back(std::move(line));
  }
  if (cue.lines.empty()) return;
  // kMiddleRow is 7: a last line on row 7 has index 6 and counts as top, one on row 8 does not.
  cue.top = cue.lines.back().row - 1 < kMiddleRow;
  cues_.push_back(std::move(cue));
}

// Returns true for character pairs and channel-bound control codes, and false for null, XDS,
// unassigned or damaged pairs. Doubled codes need no filter, as marking a service twice changes
// nothing.
bool ChannelActivity::push(uint16_t pair) {
  const ReceivedPair received = receive(pair);
  const uint8_t first = received.first;
  // Codes need both bytes intact, while a character pair still counts with one good byte.
  if (first < kPrintableLow ? !(received.high_ok && received.low_ok)
                            : !(received.high_ok || received.low_ok)) {
    return false;
  }
  const uint16_t data = received.data();
  const CodeClass code = classify(data);
  switch (code.kind) {
    case CodeKind::kNull:
      return false;
    case CodeKind::kXds:
      use_.xds = true;
      in_xds_ = first != kXdsEnd;
      current_channel_ = 0;
      return false;
    case CodeKind::kUnassigned:
      in_xds_ = false;
      return false;
    case CodeKind::kPrintable:
      if (in_xds_) {
        use_.xds = true;
        return false;
      }
      if (current_channel_ != 0) mark(current_channel_, text_mode_[current_channel_ - 1]);
      return true;
    default:
      break;
  }
  in_xds_ = false;
  current_channel_ = code.channel;
  // Each channel remembers its own text mode. The kinds without a channel have returned by now, so
  // the index is 0 or 1.
  bool& text_mode = text_mode_[code.channel - 1];
  if (const auto command = misc_command(data)) {
    switch (*command) {
      case MiscCommand::kTextRestart:
      case MiscCommand::kResumeTextDisplay:
        text_mode = true;
        break;
      case MiscCommand::kResumeCaptionLoading:
      case MiscCommand::kResumeDirectCaptioning:
      case MiscCommand::kRollUp2:
      case MiscCommand::kRollUp3:
      case MiscCommand::kRollUp4:
      case MiscCommand::kEndOfCaption:
        text_mode = false;
        break;
      case MiscCommand::kEraseDisplayedMemory:
      case MiscCommand::kEraseNonDisplayedMemory:
        // The erase commands act on caption memory, so they count as captions even in text mode
        // and leave that mode as it was.
        mark(code.channel, false);
        return true;
      default:
        break;
    }
  }
  // Runs after the mode update, so a command that enters text mode is itself counted as text.
  mark(code.channel, text_mode);
  return true;
}

// Text use has one flag for both channels; caption use is kept per channel.
void ChannelActivity::mark(int channel, bool text) {
  if (text) {
    use_.text = true;
  } else if (channel == 1) {
    use_.channel1 = true;
  } else {
    use_.channel2 = true;
  }
}

}  // namespace tamrix
