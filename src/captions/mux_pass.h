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

// A failure met during the copy, after `after_long_gops` of the long GOPs.
struct MuxFailure {
  PassStatus status;
  size_t after_long_gops = 0;
};

struct MuxResult {
  PassStatus status;  // the first failure or the refusal; ok otherwise
  std::vector<LongGop> long_gops;  // in stream order
  // Every file that failed, in the order the failures showed (the reader's,
  // the caption source's and the writer's each once); the first is `status`.
  std::vector<MuxFailure> failures;
  // True when the layouts failed (a count ahead of the copy): the count's
  // outcome, not the mux's, is then the run's.
  bool layouts_failed = false;
  int64_t gops = 0;  // GOP start codes copied
};

// The copy loop alone, over a stream already opened in `reader`, writing to
// `writer` and drawing pairs from `captions`. The output file of a write
// failure is left unnamed; mux_captions names it.
MuxResult copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                            GopLayouts& layouts);

MuxResult mux_captions(BitReader& reader, GopLayouts& layouts, FileSystem& files,
                       const MuxFiles& names);

}  // namespace tamrix
