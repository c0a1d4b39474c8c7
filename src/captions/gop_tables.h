// Per-GOP tables and the GOP index, alive for the whole run. The tables grow
// with the stream (one entry per GOP met); an entry beyond what was stored
// reads as 0, so a GOP without an entry gets no caption record.
#pragma once

#include <cstdint>
#include <vector>

namespace tamrix {

struct GopTables {
  // Number of the current GOP in stream order, from 0; -1 before the first.
  int64_t gop_index = -1;
  // Displayed frames that begin in each GOP (one caption pair each), without
  // wrapping.
  std::vector<uint32_t> frame_counts;
  // Attribute byte of each GOP's caption record, 0 where there is none.
  std::vector<uint8_t> attributes;

  uint32_t frame_count(int64_t gop) const {
    return gop >= 0 && static_cast<uint64_t>(gop) < frame_counts.size() ? frame_counts[gop] : 0;
  }
  uint8_t attribute(int64_t gop) const {
    return gop >= 0 && static_cast<uint64_t>(gop) < attributes.size() ? attributes[gop] : 0;
  }
  // The entry of `gop` (0 or more), created as 0 if the table is shorter.
  uint32_t& frame_count_entry(int64_t gop) {
    if (static_cast<uint64_t>(gop) >= frame_counts.size()) frame_counts.resize(gop + 1);
    return frame_counts[gop];
  }
  uint8_t& attribute_entry(int64_t gop) {
    if (static_cast<uint64_t>(gop) >= attributes.size()) attributes.resize(gop + 1);
    return attributes[gop];
  }
};

}  // namespace tamrix
