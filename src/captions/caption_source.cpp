#include "captions/caption_source.h"

#include "captions/record_layout.h"

namespace tamrix {

Status CaptionSource::open_caption_source(const std::string& name) {
  name_ = name;
  failed_ = false;
  ahead_pos_ = ahead_fill_ = 0;
  file_ = files_.open_for_reading(name);
  if (!file_) return Status(Fault::kCannotOpen, name);
  if (read_into_buffer(kCaptionHeaderSize) == 0) exhaust();
  return Status();
}

size_t CaptionSource::read_into_buffer(size_t n) {
  size_t got = 0;
  while (got < n) {
    if (ahead_pos_ == ahead_fill_) {
      ptrdiff_t r = read_fully(*file_, ahead_, sizeof ahead_);
      if (r < 0) {
        // Silently captioning the rest with nulls would hide a damaged
        // source; the run reports it instead.
        failed_ = true;
      }
      if (r <= 0) break;
      ahead_pos_ = 0;
      ahead_fill_ = static_cast<size_t>(r);
    }
    buffer_[got++] = ahead_[ahead_pos_++];
  }
  return got;
}

void CaptionSource::exhaust() { file_.reset(); }

uint16_t CaptionSource::read_caption_pair() {
  if (!file_) return kNullPair;
  if (read_into_buffer(kCaptionPairSize) == 0) {
    exhaust();
    return kNullPair;
  }
  // One byte read leaves the second buffer byte as the previous read left it.
  return static_cast<uint16_t>(buffer_[0] << 8 | buffer_[1]);
}

void CaptionSource::close_caption_source() { file_.reset(); }

}  // namespace tamrix
