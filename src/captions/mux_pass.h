// Caption mux pass: copies the video stream to the output file byte for
// byte and puts each GOP's caption record, laid out as `layouts` says,
// directly ahead of the first picture start code after its GOP start code.
// The output appears only when the whole copy succeeded; on any failure the
// output name keeps what it had. Prints nothing: the result carries the
// outcome and the notes a person should see, in the order they arose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "captions/caption_source.h"
#include "captions/gop_layouts.h"
#include "captions/pass_status.h"
#include "stream/bit_reader.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"

namespace tamrix {

struct MuxFiles {
  std::string video;
  std::string captions;
  std::string output;
};

// A GOP of more frames than a record holds pairs: its record holds 63.
struct LongGop {
  int64_t gop;
  uint32_t frames;
};

struct MuxResult {
  PassStatus status;
  std::vector<LongGop> long_gops;  // in stream order
  // How many of long_gops arose before the failure in `status`, if any.
  size_t long_gops_before_failure = 0;
  // True when the layouts failed (a count ahead of the copy): the count's
  // outcome, not the mux's, is then the run's.
  bool layouts_failed = false;
  int64_t gops = 0;  // GOP start codes copied
};

// The copy loop alone, over a stream already opened in `reader`, writing to
// `writer` and drawing pairs from `captions`. Sets every field of the result
// but status's file faults, which mux_captions reads from the reader, the
// writer and the source.
MuxResult copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                            GopLayouts& layouts);

MuxResult mux_captions(BitReader& reader, GopLayouts& layouts, FileSystem& files,
                       const MuxFiles& names);

}  // namespace tamrix
