// Frame-count pass on a thread of its own, beside the mux pass, so that the
// two reads of the input overlap. A GOP's entry is handed over once the next
// GOP start code, or the end of the scan, has fixed it; the mux waits GOP by
// GOP for the entry it needs. The count's messages are held until it ends;
// then the main thread prints them and, when the count succeeded, runs
// `on_counted` (the second pass's heading, the mux's held messages), so the
// console reads as if the passes had run one after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "captions/gop_tables.h"
#include "captions/mux_pass.h"
#include "stream/background_job.h"
#include "stream/console.h"
#include "stream/file_io.h"

namespace tamrix {

class BackgroundFrameCount final : public PendingFrameCounts {
 public:
  BackgroundFrameCount(FileSystem& files, Console& console, std::function<void()> on_counted);
  ~BackgroundFrameCount() override;  // waits for the count

  void start(const std::string& video_name);
  // Called by the mux's thread only. Entries are copied into `tables` as
  // count_frames would have left them there.
  bool wait_for(int64_t gop, GopTables& tables) override;
  bool wait_for_all(GopTables& tables) override;

 private:
  void publish(const GopTables& own, bool ended, bool ok);  // on the count's thread
  // Waits under the lock until `ready`, takes the new entries; settles at the end.
  template <typename Ready>
  bool take_when(GopTables& tables, Ready ready);

  FileSystem& files_;
  HeldConsole held_;  // the count's messages
  std::function<void()> on_counted_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> fixed_;  // entries no later scan can change
  std::atomic<bool> ended_{false};  // set under the lock, also read without it
  bool ok_ = false;

  // The mux's side.
  size_t taken_ = 0;  // entries already copied into the mux's tables
  bool settled_ = false;

  BackgroundJob job_;  // last: goes first, while the rest is still there
};

}  // namespace tamrix
