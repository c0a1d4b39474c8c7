#include "captions/caption_record.h"

#include "stream/file_io.h"
#include "stream/stream_constants.h"

namespace tamrix {

bool CaptionSource::open_caption_source(const std::string& name) {
  name_ = name;
  failed_ = false;
  ahead_pos_ = ahead_fill_ = 0;
  file_ = files_.open_for_reading(name);
  if (!file_) return false;
  if (read_into_buffer(kCaptionHeaderSize) == 0) exhaust();
  return true;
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
        console_.write_out("Unable to read from file " + name_ + ".\n");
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

RecordLayout record_layout(const GopTables& tables, int64_t gop_index, bool use_analysis) {
  RecordLayout layout;
  if (use_analysis) {
    uint8_t a = tables.attribute(gop_index);
    if (a == 0) return layout;
    layout.data_first = (a & kAttributePatternBit) != 0;
    layout.truncated = (a & kAttributeTruncateBit) != 0;
    layout.pair_count = (a >> kAttributeCountShift) & kAttributeCountMask;
    return layout;
  }
  uint32_t frames = tables.frame_count(gop_index);
  if (frames > static_cast<uint32_t>(kMaxPairCount)) {
    layout.pair_count = kMaxPairCount;
    layout.dropped_pairs = frames - kMaxPairCount;
  } else {
    layout.pair_count = static_cast<int>(frames);
  }
  return layout;
}

uint8_t attribute_byte(const RecordLayout& layout) {
  return static_cast<uint8_t>(((layout.data_first ? 64 : 0) + layout.pair_count) * 2 +
                              (layout.truncated ? 1 : 0));
}

namespace {

void write_data_element(OutputWriter& writer, CaptionSource& captions) {
  writer.write_byte(kDataMarker);
  writer.write_bytes(captions.read_caption_pair(), 2);
}

void write_filler_element(OutputWriter& writer) {
  writer.write_byte(kFillerMarker);
  writer.write_bytes(kNullPair, 2);
}

}  // namespace

void write_caption_record(OutputWriter& writer, CaptionSource& captions,
                          const GopTables& tables, Console& console, int64_t gop_index,
                          bool use_analysis) {
  RecordLayout layout = record_layout(tables, gop_index, use_analysis);
  if (layout.pair_count == 0) return;
  writer.write_bytes(kUserDataStartCode, 4);
  writer.write_bytes(kCaptionSignature, 4);
  writer.write_byte(attribute_byte(layout));
  int steps = layout.pair_count + (layout.truncated ? 1 : 0);
  for (int k = 1; k <= steps; ++k) {
    bool cut = k == steps && layout.truncated;
    if (layout.data_first) {
      write_data_element(writer, captions);
      if (!cut) write_filler_element(writer);
    } else {
      write_filler_element(writer);
      if (!cut) write_data_element(writer, captions);
    }
  }
  if (layout.dropped_pairs > 0) {
    for (uint32_t i = 0; i < layout.dropped_pairs; ++i) captions.read_caption_pair();
    console.print("Warning: GOP " + std::to_string(gop_index) + " has " +
                  std::to_string(tables.frame_count(gop_index)) +
                  " frames; its record holds 63 caption pairs.");
  }
}

}  // namespace tamrix
