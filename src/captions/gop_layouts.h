// Per-GOP data handed between the passes as plain values, and GopLayouts,
// the one small interface through which the mux gets each GOP's record
// layout: from frame counts (made before the mux, or just ahead of it by a
// second cursor) or from the attribute bytes of a GOP analysis. GOPs are
// numbered from 0 in stream order; a GOP beyond what is known gets no record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "captions/caption_record.h"

namespace tamrix {

// What a GOP analysis holds: the attribute byte of GOPs 0 to last_gop
// (-1: no GOP), 0 where a GOP has no record. `bytes` may be shorter than
// last_gop + 1; the GOPs it does not reach read as 0.
struct GopAttributes {
  int64_t last_gop = -1;
  std::vector<uint8_t> bytes;

  uint8_t of(int64_t gop) const {
    return gop >= 0 && static_cast<uint64_t>(gop) < bytes.size() ? bytes[gop] : 0;
  }
};

class GopLayouts {
 public:
  virtual ~GopLayouts() = default;
  // The layout of GOP `gop`; nullopt when it cannot be had (the count behind
  // it has failed): the mux then stops and keeps no output.
  virtual std::optional<RecordLayout> layout(int64_t gop) = 0;
  // Whether the layouts come from a scan that looked for user data in the
  // stream and would have refused it (the frame count). Otherwise the mux
  // refuses user data itself.
  virtual bool looked_for_user_data() const = 0;
  // Called before the output is committed: false when the layouts turn out
  // not to hold after all (a count ahead of the copy that failed later on).
  virtual bool settle() { return true; }
};

// Layouts from the frame counts of a finished count, GOP i in entry i.
class CountedLayouts final : public GopLayouts {
 public:
  explicit CountedLayouts(const std::vector<uint32_t>& frames) : frames_(frames) {}
  std::optional<RecordLayout> layout(int64_t gop) override {
    bool known = gop >= 0 && static_cast<uint64_t>(gop) < frames_.size();
    return layout_from_frames(known ? frames_[gop] : 0);
  }
  bool looked_for_user_data() const override { return true; }

 private:
  const std::vector<uint32_t>& frames_;
};

// Layouts from the attribute bytes of a GOP analysis.
class AnalysedLayouts final : public GopLayouts {
 public:
  explicit AnalysedLayouts(const GopAttributes& attributes) : attributes_(attributes) {}
  std::optional<RecordLayout> layout(int64_t gop) override {
    return layout_from_attribute(attributes_.of(gop));
  }
  bool looked_for_user_data() const override { return false; }

 private:
  const GopAttributes& attributes_;
};

}  // namespace tamrix
