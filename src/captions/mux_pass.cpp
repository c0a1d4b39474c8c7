#include "captions/mux_pass.h"

#include "captions/video_input.h"
#include "stream/start_code_search.h"
#include "mpeg/start_codes.h"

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

bool copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                       GopTables& tables, Console& console, bool use_analysis,
                       PendingFrameCounts* pending) {
  bool record_pending = false;
  for (;;) {
    uint32_t window = reader.read_bits(32);
    bool classify = is_start_code(window) || copy_to_next_start_code(reader, writer, window);
    if (classify) {
      if (window == kGopStartCode) {
        ++tables.gop_index;
        record_pending = true;
      } else if (window == kPictureStartCode && record_pending) {
        record_pending = false;
        if (pending != nullptr && !pending->wait_for(tables.gop_index, tables)) return true;
        write_caption_record(writer, captions, tables, console, tables.gop_index, use_analysis);
      } else if (window == kUserDataStartCode && use_analysis) {
        // Without a count, nothing else has looked for user data: records
        // already there would stand beside the new ones and garble both.
        console.print(kUserDataRefusal);
        return false;
      }
    }
    writer.write_bytes(window, 4);
    if (window == kEndCode || reader.input_ended()) return true;
    if (writer.failed() || captions.failed()) return true;  // the run has failed; stop reading
  }
}

bool mux_captions(BitReader& reader, OutputWriter& writer, GopTables& tables, FileSystem& files,
                  Console& console, const std::string& video_name,
                  const std::string& caption_name, const std::string& output_name,
                  bool use_analysis, PendingFrameCounts* pending) {
  if (!reader.open_input(video_name)) return false;
  if (!accept_video_input(reader, console, video_name)) {
    reader.close_input();
    return false;
  }
  std::unique_ptr<OutputFile> output = files.open_for_writing(output_name);
  if (!output) {
    console.print("Unable to open " + output_name + " for output");
    reader.close_input();
    return false;
  }
  writer.reset(output.get());
  CaptionSource captions(files, console);
  if (!captions.open_caption_source(caption_name)) {
    console.print("Unable to open " + caption_name + " for input");
    reader.close_input();
    writer.reset(nullptr);
    return false;  // the uncommitted output is discarded
  }
  bool copied = copy_with_records(reader, writer, captions, tables, console, use_analysis, pending);
  captions.close_caption_source();
  bool written = writer.finish_output();
  writer.reset(nullptr);
  reader.close_input();
  if (!written) console.write_out(kWriteFailureMessage);
  if (!copied || !written || reader.failed() || captions.failed()) return false;
  if (pending != nullptr && !pending->wait_for_all(tables)) return false;
  if (!output->commit()) {
    console.write_out(kWriteFailureMessage);
    return false;
  }
  if (tables.gop_index < 0) {
    // The copy is what callers asked for, but the person should know that
    // it carries no caption.
    console.print("Warning: no GOP header in " + video_name + ", so no caption was inserted.");
  }
  return true;
}

}  // namespace tamrix
