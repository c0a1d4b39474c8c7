/*
 * Turns a layout into record bytes: the same layout sets the attribute byte and drives the element
 * loop, so the two agree. Elements alternate between data and filler, and only data elements draw
 * from the caption source.
 */
#include "captions/caption_record.h"

#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix {

RecordLayout layout_from_attribute(uint8_t attribute) {
  RecordLayout layout;
  // Returns the defaults, so data_first stays true although the pattern bit is clear.
  if (attribute == 0) return layout;
  layout.data_first = (attribute & kAttributePatternBit) != 0;
  layout.truncated = (attribute & kAttributeTruncateBit) != 0;
  layout.pair_count = (attribute >> kAttributeCountShift) & kAttributeCountMask;
  return layout;
}

RecordLayout layout_from_frames(uint32_t frames) {
  RecordLayout layout;
  if (frames > static_cast<uint32_t>(kMaxPairCount)) {
    layout.pair_count = kMaxPairCount;
    layout.dropped_pairs = frames - kMaxPairCount;
  } else {
    layout.pair_count = static_cast<int>(frames);
  }
  return layout;
}

uint8_t attribute_byte(const RecordLayout& layout) {
  // For 15 pairs, data first, not truncated: (64 + 15) * 2 = 158. A count above 63 would carry
  // into the pattern bit.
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
                          const RecordLayout& layout) {
  if (layout.pair_count == 0) return;
  writer.write_bytes(kUserDataStartCode, 4);
  writer.write_bytes(kCaptionSignature, 4);
  writer.write_byte(attribute_byte(layout));
  // The cut pair is an extra step that writes its first element only: 2 pairs and a cut make 5
  // elements. With filler first, that step draws no caption pair.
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
  // For 70 frames, 63 pairs are written and 7 drawn here.
  for (uint32_t i = 0; i < layout.dropped_pairs; ++i) captions.read_caption_pair();
}

}  // namespace tamrix
