#include "captions/frame_count_pass.h"

#include <algorithm>

#include "captions/start_code_scan.h"
#include "captions/video_input.h"
#include "mpeg/start_codes.h"

namespace tamrix {

PassStatus FrameCounter::open(const std::string& video_name) {
  name_ = video_name;
  if (Status opened = reader_.open_input(video_name); !opened.ok()) {
    outcome_ = PassStatus(FileRole::kVideo, opened);
    return *outcome_;
  }
  if (Refusal refusal = check_video_input(reader_); refusal != Refusal::kNone) {
    reader_.close_input();
    outcome_ = PassStatus::refused(refusal, FileRole::kVideo, video_name);
    return *outcome_;
  }
  return PassStatus();
}

void FrameCounter::scan_on(int64_t gop) {
  bool paused = false;
  auto on_code = [&](uint32_t code) {
    // An extension start code without its bytes (a start code right behind
    // it) ends the place where a picture's coding extension may stand.
    if (extension_follows_) fields_.other_start_code();
    extension_follows_ = code == kExtensionStartCode;
    switch (code) {
      case kPictureStartCode:
        fields_.picture();
        break;
      case kUserDataStartCode:
        user_data_ = true;
        return ScanStep::kStop;
      case kGopStartCode: {
        // The GOP before is complete: its frames are final from here on.
        uint32_t frames = fields_.gop_start();
        if (gop_ >= 0) frames_[gop_ - forgotten_] = frames;
        frames_.push_back(0);
        ++gop_;
        // Going on later reads the next word, as this walk would now.
        if (gop >= 0 && gop_ > gop) {
          paused = true;
          return ScanStep::kStop;
        }
        break;
      }
      case kExtensionStartCode:
        break;
      default:
        fields_.other_start_code();
        break;
    }
    return ScanStep::kGoOn;
  };
  auto on_word = [&](uint32_t word, int real_bytes) {
    if (extension_follows_) fields_.extension(word, real_bytes);
    extension_follows_ = false;
  };
  // A slice code matters only where it ends the place of a coding extension.
  auto pass_slices = [&] { return !extension_follows_ && !fields_.extension_may_follow(); };
  scan_start_codes(reader_, on_code, on_word, pass_slices);
  if (paused) return;
  ended_ = true;
  if (!user_data_ && gop_ >= 0) frames_[gop_ - forgotten_] = fields_.end_of_scan();
}

std::optional<uint32_t> FrameCounter::frames_of(int64_t gop) {
  if (outcome_ && !outcome_->ok()) return std::nullopt;
  if (gop < 0) return 0;  // before the first GOP: no record, nothing to scan
  while (!ended_ && gop_ <= gop) scan_on(gop);
  if (user_data_ || reader_.failed()) return std::nullopt;
  if (gop < forgotten_) return 0;  // not to be asked for; nothing kept
  const uint64_t at = static_cast<uint64_t>(gop - forgotten_);
  return at < frames_.size() ? frames_[at] : 0;
}

void FrameCounter::forget_before(int64_t gop) {
  // Erased in batches, so that forgetting stays cheap per GOP.
  constexpr int64_t kBatch = 4096;
  const int64_t forgettable = std::min<int64_t>(gop, gop_) - forgotten_;
  if (forgettable < kBatch) return;
  frames_.erase(frames_.begin(), frames_.begin() + forgettable);
  forgotten_ += forgettable;
}

PassStatus FrameCounter::finish() {
  if (outcome_) return *outcome_;
  if (!ended_) scan_on(-1);
  reader_.close_input();
  if (reader_.failed()) {
    outcome_ = PassStatus(FileRole::kVideo, reader_.status());
  } else if (user_data_) {
    outcome_ = PassStatus::refused(Refusal::kUserData, FileRole::kVideo, name_);
  } else {
    outcome_ = PassStatus();
  }
  return *outcome_;
}

FrameCounts count_frames(BitReader& reader, const std::string& video_name) {
  FrameCounter counter(reader);
  FrameCounts counts;
  counts.status = counter.open(video_name);
  if (!counts.status.ok()) return counts;
  counts.status = counter.finish();
  counts.frames = counter.frames();
  return counts;
}

}  // namespace tamrix
