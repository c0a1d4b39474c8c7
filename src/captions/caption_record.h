// Caption user-data record: a GOP's layout (how many pairs, which element
// first, a cut last pair), made from its frame count or from the attribute
// byte a GOP analysis kept, and the writer that draws the layout's caption
// pairs from the caption source and writes the record through the output
// writer. A pair count of 0 writes nothing. Failures show in the writer and
// the source, which the caller checks.
#pragma once

#include <cstdint>

#include "captions/caption_source.h"
#include "stream/output_writer.h"

namespace tamrix {

struct RecordLayout {
  bool data_first = true;   // pattern bit
  int pair_count = 0;       // 0 to 63
  bool truncated = false;   // truncate bit
  uint32_t dropped_pairs = 0;  // caption pairs drawn and dropped after the record
};

// A GOP of `frames` displayed frames gets one pair a frame, data first. A
// GOP of more than 63 frames gets 63 pairs, and the pairs of its other frames
// are dropped so that later GOPs stay in step with their frames.
RecordLayout layout_from_frames(uint32_t frames);
// The layout an attribute byte P NNNNNN T describes; 0 means no record.
RecordLayout layout_from_attribute(uint8_t attribute);

// Attribute byte of a layout: P NNNNNN T.
uint8_t attribute_byte(const RecordLayout& layout);

void write_caption_record(OutputWriter& writer, CaptionSource& captions,
                          const RecordLayout& layout);

}  // namespace tamrix
