// Caption mux pass: copies the video stream to the output file byte for
// byte and puts each GOP's caption record directly ahead of the first
// picture start code after its GOP start code. The output appears only when
// the whole copy succeeded; on any failure (files that cannot be opened, a
// read or write error) the message is printed, the output name keeps what it
// had, and the result is false: the run ends with exit status 1.
#pragma once

#include <string>

#include "captions/caption_record.h"
#include "captions/gop_tables.h"
#include "stream/bit_reader.h"
#include "stream/console.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"

namespace tamrix {

// Frame counts still being made by a count that runs beside the mux.
class PendingFrameCounts {
 public:
  virtual ~PendingFrameCounts() = default;
  // Makes entry `gop` of tables.frame_counts final, waiting for it if need
  // be. False when the count has failed: the mux stops and keeps no output.
  virtual bool wait_for(int64_t gop, GopTables& tables) = 0;
  // Waits for the whole count; false when it failed.
  virtual bool wait_for_all(GopTables& tables) = 0;
};

// The copy loop alone, over a stream already opened in `reader`, writing to
// `writer`. Uses and advances tables.gop_index. With `pending`, each record
// first waits for its GOP's count; the loop ends early if the count failed.
// With `use_analysis`, user data in the input is refused: the message is
// printed and the result is false. A failed write stops the copy with
// writer.failed() set; printing its message is the caller's.
[[nodiscard]] bool copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                       GopTables& tables, Console& console, bool use_analysis,
                       PendingFrameCounts* pending = nullptr);

// With `pending`, the output is committed only once the whole count has
// succeeded.
[[nodiscard]] bool mux_captions(BitReader& reader, OutputWriter& writer, GopTables& tables,
                                FileSystem& files, Console& console,
                                const std::string& video_name, const std::string& caption_name,
                                const std::string& output_name, bool use_analysis,
                                PendingFrameCounts* pending = nullptr);

}  // namespace tamrix
