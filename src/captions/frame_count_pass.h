// Frame-count pass: scans the video stream and counts the displayed frames
// that begin in every GOP (GOP i in entry i; pulldown and field pictures
// counted by their fields). A stream that already carries user data is
// refused. FrameCounter is the count as a cursor that can stop at any GOP and
// go on later, so that the mux can run it just ahead of its own copy over a
// second reader on the same file; count_frames runs it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "captions/gop_layouts.h"
#include "captions/pass_status.h"
#include "mpeg/picture_fields.h"
#include "stream/bit_reader.h"

namespace tamrix {

class FrameCounter {
 public:
  // The counter reads through `reader`, which it opens and closes.
  explicit FrameCounter(BitReader& reader) : reader_(reader) {}

  // Opens the video and checks that it may be an elementary stream.
  PassStatus open(const std::string& video_name);
  // Scans on until GOP `gop`'s count is final (a later GOP has begun, or the
  // stream has ended) and returns it, 0 for a GOP the stream does not have;
  // nullopt once the scan has failed (user data, a read error).
  std::optional<uint32_t> frames_of(int64_t gop);
  // Scans to the end, closes the input and returns the count's outcome; the
  // same outcome on every later call.
  PassStatus finish();
  // The counts of GOPs from the first one not forgotten on: entries below
  // the GOP being scanned are final; all are after finish().
  const std::vector<uint32_t>& frames() const { return frames_; }
  // GOPs below `gop` will not be asked for again: their entries may go, so
  // that a count beside the copy holds only the GOPs between the two.
  void forget_before(int64_t gop);

 private:
  // Scans until entry `gop` is final (gop < 0: to the end of the stream).
  void scan_on(int64_t gop);

  BitReader& reader_;
  std::string name_;
  FieldCounter fields_;
  std::vector<uint32_t> frames_;  // GOP forgotten_ + i in entry i
  int64_t forgotten_ = 0;         // GOPs whose entries have gone
  int64_t gop_ = -1;              // the GOP being scanned
  bool extension_follows_ = false;
  bool user_data_ = false;
  bool ended_ = false;
  std::optional<PassStatus> outcome_;
};

struct FrameCounts {
  PassStatus status;
  std::vector<uint32_t> frames;
};

FrameCounts count_frames(BitReader& reader, const std::string& video_name);

// Layouts from a count that runs just ahead of the mux's copy: each GOP's
// layout waits for the counter to pass the next GOP start code.
class CountAheadLayouts final : public GopLayouts {
 public:
  explicit CountAheadLayouts(FrameCounter& counter) : counter_(counter) {}
  std::optional<RecordLayout> layout(int64_t gop) override {
    std::optional<uint32_t> frames = counter_.frames_of(gop);
    if (!frames) return std::nullopt;
    counter_.forget_before(gop + 1);  // the mux asks for each GOP once, in order
    return layout_from_frames(*frames);
  }
  bool looked_for_user_data() const override { return true; }
  bool settle() override { return counter_.finish().ok(); }

 private:
  FrameCounter& counter_;
};

}  // namespace tamrix
