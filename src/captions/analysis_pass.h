// Caption GOP analysis pass: scans a captioned video stream once, keeps the
// attribute byte of the caption record found in each GOP in
// tables.attributes (the later one where a GOP has two), then writes the GOP
// analysis file. False means the run must end with exit status 1 (reader,
// create or write failure); the message has been printed.
#pragma once

#include <string>

#include "captions/gop_tables.h"
#include "stream/bit_reader.h"
#include "stream/console.h"
#include "stream/file_io.h"

namespace tamrix {

// The scan alone: fills the tables from the stream already opened in `reader`.
void scan_caption_records(BitReader& reader, GopTables& tables);

[[nodiscard]] bool analyze_captions(BitReader& reader, GopTables& tables, FileSystem& files,
                                    Console& console, const std::string& video_name,
                                    const std::string& analysis_name);

}  // namespace tamrix
