// Caption user-data record: write_caption_record composes one GOP's record
// from its table entry, draws its caption pairs from the caption source and
// writes it through the output writer; a pair count of 0 writes nothing.
#pragma once

#include <cstdint>

#include "captions/caption_source.h"
#include "captions/gop_tables.h"
#include "stream/console.h"
#include "stream/output_writer.h"

namespace tamrix {

// The record's layout for one table entry.
struct RecordLayout {
  bool data_first = true;   // pattern bit
  int pair_count = 0;       // 0 to 63
  bool truncated = false;   // truncate bit
  uint32_t dropped_pairs = 0;  // caption pairs drawn and dropped after the record
};

// Layout from the attribute table (use_analysis) or the frame-count table.
// A GOP of more than 63 frames gets 63 pairs, and the pairs of its other
// frames are dropped so that later GOPs stay in step with their frames.
RecordLayout record_layout(const GopTables& tables, int64_t gop_index, bool use_analysis);

// Attribute byte of a layout: P NNNNNN T.
uint8_t attribute_byte(const RecordLayout& layout);

void write_caption_record(OutputWriter& writer, CaptionSource& captions,
                          const GopTables& tables, Console& console, int64_t gop_index,
                          bool use_analysis);

}  // namespace tamrix
