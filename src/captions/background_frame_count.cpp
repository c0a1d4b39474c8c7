#include "captions/background_frame_count.h"

#include "captions/frame_count_pass.h"
#include "stream/bit_reader.h"

namespace tamrix {

BackgroundFrameCount::BackgroundFrameCount(FileSystem& files, Console& console,
                                           std::function<void()> on_counted)
    : files_(files), held_(console), on_counted_(std::move(on_counted)) {}

BackgroundFrameCount::~BackgroundFrameCount() { job_.wait(); }

void BackgroundFrameCount::start(const std::string& video_name) {
  job_.submit([this, video_name] {
    BitReader reader(files_, held_);
    GopTables own;
    bool ok = count_frames(reader, own, held_, video_name,
                           [this](const GopTables& t) { publish(t, false, false); });
    publish(own, true, ok);
  });
}

void BackgroundFrameCount::publish(const GopTables& own, bool ended, bool ok) {
  // At a GOP start code the entry of the GOP just opened may still grow.
  size_t fixed = ended ? own.frame_counts.size() : static_cast<size_t>(own.gop_index);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fixed_.insert(fixed_.end(), own.frame_counts.begin() + static_cast<ptrdiff_t>(fixed_.size()),
                  own.frame_counts.begin() + static_cast<ptrdiff_t>(fixed));
    if (ended) {
      ok_ = ok;
      ended_.store(true, std::memory_order_release);
    }
  }
  changed_.notify_all();
}

template <typename Ready>
bool BackgroundFrameCount::take_when(GopTables& tables, Ready ready) {
  bool ended;
  bool ok;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || ready(); });
    for (; taken_ < fixed_.size(); ++taken_) tables.frame_count_entry(taken_) = fixed_[taken_];
    ended = ended_;
    ok = ok_;
  }
  if (!ended) return true;
  // The count is over: its messages first, then what the mux held back.
  settled_ = true;
  held_.release();
  if (ok && on_counted_) on_counted_();
  return ok;
}

bool BackgroundFrameCount::wait_for(int64_t gop, GopTables& tables) {
  if (settled_) return ok_;
  size_t needed = gop < 0 ? 0 : static_cast<size_t>(gop) + 1;
  // Most records find their entry taken already; the end is still noticed
  // within a GOP, so the heading of the second pass comes out in good time.
  if (needed <= taken_ && !ended_.load(std::memory_order_acquire)) return true;
  return take_when(tables, [&] { return fixed_.size() >= needed; });
}

bool BackgroundFrameCount::wait_for_all(GopTables& tables) {
  if (settled_) return ok_;
  return take_when(tables, [] { return false; });
}

}  // namespace tamrix
