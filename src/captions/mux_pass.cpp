#include "captions/mux_pass.h"

#include <memory>

#include "captions/record_layout.h"
#include "captions/video_input.h"
#include "mpeg/start_codes.h"
#include "stream/start_code_search.h"

namespace tamrix {
namespace {

// Writes the bytes that slide out of the 4-byte window when `m` more bytes
// are shifted into it: the first m of (window, data[0, m)).
void write_slid_out(OutputWriter& writer, uint32_t window, const uint8_t* data, size_t m) {
  if (m >= 4) {
    writer.write_bytes(window, 4);
    writer.write_run(data, m - 4);
  } else {
    for (size_t i = 0; i < m; ++i) writer.write_byte(static_cast<uint8_t>(window >> (24 - 8 * i)));
  }
}

// Slides the window byte by byte, writing each byte that leaves it, until it
// holds a start code (true) or the input has ended (false; the window is then
// not classified, even if the last byte completed a start code). Done a run
// at a time: the runs between start codes go to the writer in bulk.
bool copy_to_next_start_code(BitReader& reader, OutputWriter& writer, uint32_t& window) {
  if (reader.input_ended()) {
    // The word just read reached the end: one zero byte is shifted in.
    writer.write_byte(static_cast<uint8_t>(window >> 24));
    window <<= 8;
    return false;
  }
  for (;;) {
    const uint8_t* data = reader.chunk_data();
    uint32_t state = window;
    size_t m = find_start_code_end(data, reader.chunk_left(), state);
    write_slid_out(writer, window, data, m);
    window = state;
    reader.consume(m);
    if (reader.input_ended() || writer.failed()) return false;
    if (is_start_code(window)) return true;
  }
}

}  // namespace

MuxResult copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                            GopLayouts& layouts) {
  MuxResult result;
  int64_t gop = -1;
  bool record_pending = false;
  // A failure of the writer or the source comes before the long GOPs noted
  // after it: remember where, the first time either shows.
  bool failure_seen = false;
  auto note_failure = [&] {
    if (!failure_seen && (writer.failed() || captions.failed())) {
      failure_seen = true;
      result.long_gops_before_failure = result.long_gops.size();
    }
  };
  for (;;) {
    uint32_t window = reader.read_bits(32);
    bool classify = is_start_code(window) || copy_to_next_start_code(reader, writer, window);
    if (classify) {
      if (window == kGopStartCode) {
        ++gop;
        record_pending = true;
      } else if (window == kPictureStartCode && record_pending) {
        record_pending = false;
        std::optional<RecordLayout> layout = layouts.layout(gop);
        if (!layout) {
          result.layouts_failed = true;
          break;
        }
        write_caption_record(writer, captions, *layout);
        note_failure();
        if (layout->dropped_pairs > 0) {
          result.long_gops.push_back(
              {gop, static_cast<uint32_t>(layout->pair_count) + layout->dropped_pairs});
        }
      } else if (window == kUserDataStartCode && !layouts.looked_for_user_data()) {
        // Nothing else has looked for user data: records already there
        // would stand beside the new ones and garble both.
        result.status = PassStatus::refused(Refusal::kUserData, FileRole::kVideo, "");
        break;
      }
    }
    writer.write_bytes(window, 4);
    if (window == kEndCode || reader.input_ended()) break;
    if (writer.failed() || captions.failed()) break;  // the run has failed; stop reading
  }
  note_failure();
  if (!failure_seen) result.long_gops_before_failure = result.long_gops.size();
  result.gops = gop + 1;
  return result;
}

MuxResult mux_captions(BitReader& reader, GopLayouts& layouts, FileSystem& files,
                       const MuxFiles& names) {
  MuxResult result;
  if (Status opened = reader.open_input(names.video); !opened.ok()) {
    result.status = PassStatus(FileRole::kVideo, opened);
    return result;
  }
  if (Refusal refusal = check_video_input(reader); refusal != Refusal::kNone) {
    reader.close_input();
    result.status = PassStatus::refused(refusal, FileRole::kVideo, names.video);
    return result;
  }
  std::unique_ptr<OutputFile> output = files.open_for_writing(names.output);
  if (!output) {
    reader.close_input();
    result.status = PassStatus(FileRole::kOutput, Status(Fault::kCannotCreate, names.output));
    return result;
  }
  OutputWriter writer;
  writer.reset(output.get());
  CaptionSource captions(files);
  if (Status opened = captions.open_caption_source(names.captions); !opened.ok()) {
    reader.close_input();
    writer.reset(nullptr);
    result.status = PassStatus(FileRole::kCaptions, opened);
    return result;  // the uncommitted output is discarded
  }
  result = copy_with_records(reader, writer, captions, layouts);
  captions.close_caption_source();
  bool written = writer.finish_output();
  writer.reset(nullptr);
  reader.close_input();
  if (result.status.refusal() != Refusal::kNone) {
    result.status = PassStatus::refused(result.status.refusal(), FileRole::kVideo, names.video);
    return result;
  }
  if (result.layouts_failed) return result;
  // The first failure met is the one reported.
  if (reader.failed()) {
    result.status = PassStatus(FileRole::kVideo, reader.status());
  } else if (captions.failed()) {
    result.status = PassStatus(FileRole::kCaptions, captions.status());
  } else if (!written) {
    result.status = PassStatus(FileRole::kOutput, Status(Fault::kWriteError, names.output));
  }
  if (!result.status.ok()) return result;
  if (!layouts.settle()) {
    result.layouts_failed = true;
    return result;
  }
  if (!output->commit()) {
    result.status = PassStatus(FileRole::kOutput, Status(Fault::kCommitError, names.output));
  }
  return result;
}

}  // namespace tamrix
