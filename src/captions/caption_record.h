// Caption user-data record and caption source file. The caption source hands
// out the file's two-byte pairs after its 4-byte header, one per data
// element across the whole run, and the null pair once the file is used up.
// write_caption_record composes one GOP's record from its table entry and
// writes it through the output writer; a pair count of 0 writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "captions/gop_tables.h"
#include "stream/console.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"

namespace tamrix {

class CaptionSource {
 public:
  CaptionSource(FileSystem& files, Console& console) : files_(files), console_(console) {}

  // Opens the file and reads its header. False when it cannot be opened.
  [[nodiscard]] bool open_caption_source(const std::string& name);
  // The next pair, first byte in the high half; the null pair once the file
  // has ended. A last odd byte comes with the second byte of the pair before.
  uint16_t read_caption_pair();
  void close_caption_source();
  // True after a read error (not the end of the file); the message has been
  // printed and the run must not report success.
  bool failed() const { return failed_; }

 private:
  // Reads up to n bytes into buffer_ (n = 2 or 4). Returns the count.
  size_t read_into_buffer(size_t n);
  void exhaust();

  FileSystem& files_;
  Console& console_;
  std::unique_ptr<InputFile> file_;
  std::string name_;
  uint8_t buffer_[4] = {0, 0, 0, 0};
  // Read-ahead from the file, so that pairs do not cost a read each.
  uint8_t ahead_[4096];
  size_t ahead_pos_ = 0;
  size_t ahead_fill_ = 0;
  bool failed_ = false;
};

// The record's layout for one table entry.
struct RecordLayout {
  bool data_first = true;   // pattern bit
  int pair_count = 0;       // 0 to 63
  bool truncated = false;   // truncate bit
  uint32_t dropped_pairs = 0;  // caption pairs drawn and dropped after the record
};

// Layout from the attribute table (use_analysis) or the frame-count table.
// A GOP of more than 63 pictures gets 63 pairs, and the pairs of its other
// pictures are dropped so that later GOPs stay in step with their pictures.
RecordLayout record_layout(const GopTables& tables, int64_t gop_index, bool use_analysis);

// Attribute byte of a layout: P NNNNNN T.
uint8_t attribute_byte(const RecordLayout& layout);

void write_caption_record(OutputWriter& writer, CaptionSource& captions,
                          const GopTables& tables, Console& console, int64_t gop_index,
                          bool use_analysis);

}  // namespace tamrix
