// Caption GOP analysis pass: scans a captioned video stream once and keeps
// the attribute byte of the caption record found in each GOP (the later one
// where a GOP has two), then writes the GOP analysis file. Prints nothing;
// the status says what failed or was refused.
#pragma once

#include <string>

#include "captions/gop_layouts.h"
#include "captions/pass_status.h"
#include "stream/bit_reader.h"
#include "stream/file_io.h"

namespace tamrix {

// The scan alone, over the stream already opened in `reader`.
GopAttributes scan_caption_records(BitReader& reader);

PassStatus analyze_captions(BitReader& reader, FileSystem& files, const std::string& video_name,
                            const std::string& analysis_name);

}  // namespace tamrix
