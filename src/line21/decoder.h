// Line-21 caption decoder: the byte pairs of one field in, the cues of one
// data channel out, as a viewer would see them. It streams in constant memory
// (two 15 x 32 screens and the cue on screen). Pop-on cues change at each EOC,
// roll-up cues at each CR, paint-on cues at the end of each burst of
// characters; a cue ends at the next change or erase. ChannelActivity tells
// which services of a field carry data at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "caption_files/cue.h"
#include "line21/control_codes.h"

namespace tamrix {

class Line21Decoder {
 public:
  // `channel` is the data channel to follow: 1 (CC1 on field 1, CC3 on
  // field 2) or 2 (CC2, CC4).
  explicit Line21Decoder(int channel);

  // One pair of the field, first byte in the high half, parity bits as
  // received, shown at `frame`. Frames increase; a jump is a stretch without
  // data (a burst of paint-on characters ends at the frame after its last).
  void push(int64_t frame, uint16_t pair);
  // Ends the stream at `frame`: the cue on screen ends there.
  void finish(int64_t frame);
  // The cues completed since the last call, in order of their start.
  std::vector<Cue> take_cues();

 private:
  struct Cell {
    std::string_view text;  // UTF-8 from the charset tables; empty: nothing shown
    bool italic = false;
    bool underline = false;
  };
  using Row = std::array<Cell, kColumnCount>;
  using Screen = std::array<Row, kRowCount>;
  enum class Mode { kNone, kPopOn, kRollUp, kPaintOn };

  void handle(uint16_t pair);
  void handle_control(CodeKind kind, uint16_t data);
  void handle_command(MiscCommand command);
  void handle_preamble(const Preamble& preamble);
  void write(std::string_view text);
  void backspace();
  void delete_to_end_of_row();
  void carriage_return();
  void set_roll_up(int rows);
  void move_window(int base_row);
  Screen& displayed();
  Screen& target();  // where characters and edits go in the current mode
  bool captions_active() const;
  void touch(const Screen& screen);
  void open_live_cue();
  void show(int64_t frame);
  void close_cue(int64_t frame);
  void freeze_cue();
  void emit(const Screen& screen, int64_t start, int64_t end);
  static bool is_empty(const Screen& screen);
  static bool is_same(const Screen& a, const Screen& b);

  int channel_;
  int current_channel_ = 0;  // of the last control code; 0 after XDS or at the start
  bool text_mode_ = false;   // our channel carries text-mode data, not captions
  bool in_xds_ = false;
  std::optional<uint16_t> previous_control_;  // for taking a doubled code once
  Mode mode_ = Mode::kNone;
  int roll_rows_ = 2;
  int base_row_ = kRowCount - 1;  // rows and columns count from 0 inside
  int row_ = kRowCount - 1;
  int column_ = 0;
  bool italic_ = false;
  bool underline_ = false;
  std::array<Screen, 2> screens_{};
  int displayed_ = 0;  // index of the displayed memory in screens_
  // The cue on screen: a copy of what it shows, or, in roll-up, the displayed
  // memory itself, read when the cue ends (the rows it showed by then).
  Screen cue_screen_{};
  bool cue_open_ = false;
  bool cue_live_ = false;
  int64_t cue_start_ = 0;
  bool dirty_ = false;     // paint-on: the displayed memory changed since the last cue
  bool touched_ = false;   // the current pair changed the displayed memory
  bool previous_touched_ = false;
  int64_t frame_ = 0;       // of the current pair
  int64_t last_frame_ = -1;
  std::vector<Cue> cues_;
};

// Which services of one field carry data: a data channel does once it has a
// character or a caption command, text mode once a text command or character
// on either channel, XDS once any XDS pair. Pairs failing parity count for nothing.
struct ChannelUse {
  bool channel1 = false;  // CC1 on field 1, CC3 on field 2
  bool channel2 = false;  // CC2, CC4
  bool text = false;
  bool xds = false;
};

class ChannelActivity {
 public:
  // One pair of the field, as for Line21Decoder::push. True when it carried
  // caption or text data (a character or a control code; not padding, not
  // XDS, not a pair that failed parity).
  bool push(uint16_t pair);
  ChannelUse use() const { return use_; }

 private:
  void mark(int channel, bool text);

  ChannelUse use_;
  int current_channel_ = 0;
  std::array<bool, 2> text_mode_{};
  bool in_xds_ = false;
};

}  // namespace tamrix
