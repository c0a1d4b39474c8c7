#include "captions/mux_pass.h"

#include <algorithm>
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
// Slice codes are copied like the bytes around them while `pass_slices` and
// the writer holds; once anything has failed, the first start code of any
// kind ends the slide, so that the failure is taken up there and nothing more
// is read (a chunk refill that would fail too).
bool copy_to_next_start_code(BitReader& reader, OutputWriter& writer, uint32_t& window,
                             bool pass_slices) {
  if (reader.input_ended()) {
    // The word just read reached the end: one zero byte is shifted in.
    writer.write_byte(static_cast<uint8_t>(window >> 24));
    window <<= 8;
    return false;
  }
  for (;;) {
    const uint8_t* data = reader.chunk_data();
    uint32_t state = window;
    // The window is the last four bytes the search went through. A write
    // failure shows when the writer hands its space over, so slice codes
    // are passed only up to there: at most room() bytes slide out.
    pass_slices = pass_slices && !writer.failed();
    const size_t left = reader.chunk_left();
    size_t m = pass_slices ? find_start_code_end_for_copy(data, std::min(left, writer.room()), state)
                           : find_start_code_end(data, left, state);
    write_slid_out(writer, window, data, m);
    window = shifted_state(window, data, m);
    reader.consume(m);
    if (reader.input_ended()) return false;
    if (is_start_code(window)) return true;
  }
}


// Notes each file that has newly failed, in the order the failures show;
// `status` follows the first.
class FailureLog {
 public:
  explicit FailureLog(MuxResult& result) : result_(result) {
    for (const MuxFailure& failure : result.failures) {
      seen(failure.status.role()) = failure.status.refusal() == Refusal::kNone;
    }
  }
  void check(const BitReader& reader, const CaptionSource& captions, const OutputWriter& writer) {
    if (reader.failed()) note(PassStatus(FileRole::kVideo, reader.status()));
    if (captions.failed()) note(PassStatus(FileRole::kCaptions, captions.status()));
    // The writer does not know its file's name; mux_captions gives it.
    if (writer.failed()) note(PassStatus(FileRole::kOutput, Status(Fault::kWriteError, "")));
  }
  // A failure or refusal met once, such as the user data refused.
  void note(const PassStatus& status) {
    bool refusal = status.refusal() != Refusal::kNone;
    if (!refusal && seen(status.role())) return;
    if (!refusal) seen(status.role()) = true;
    result_.failures.push_back({status, result_.long_gops.size()});
    if (result_.status.ok()) result_.status = status;
  }

 private:
  bool& seen(FileRole role) { return seen_[static_cast<int>(role)]; }

  MuxResult& result_;
  bool seen_[4] = {false, false, false, false};
};

}  // namespace

MuxResult copy_with_records(BitReader& reader, OutputWriter& writer, CaptionSource& captions,
                            GopLayouts& layouts) {
  MuxResult result;
  FailureLog failures(result);
  int64_t gop = -1;
  bool record_pending = false;
  for (;;) {
    uint32_t window = reader.read_bits(32);
    // A failure already shown (a caption file that failed as it opened, say)
    // stops the copy at the next start code of any kind, slice codes too.
    // The slice codes are passed over only while nothing has failed, when no
    // action is taken at them.
    failures.check(reader, captions, writer);
    bool classify = is_start_code(window) ||
                    copy_to_next_start_code(reader, writer, window, result.failures.empty());
    failures.check(reader, captions, writer);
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
        failures.check(reader, captions, writer);
        if (layout->dropped_pairs > 0) {
          result.long_gops.push_back(
              {gop, static_cast<uint32_t>(layout->pair_count) + layout->dropped_pairs});
        }
      } else if (window == kUserDataStartCode && !layouts.looked_for_user_data()) {
        // Nothing else has looked for user data: records already there
        // would stand beside the new ones and garble both.
        failures.note(PassStatus::refused(Refusal::kUserData, FileRole::kVideo, ""));
        break;
      }
    }
    writer.write_bytes(window, 4);
    failures.check(reader, captions, writer);
    if (window == kEndCode || reader.input_ended()) break;
    if (!result.failures.empty()) break;  // the run has failed; stop reading
  }
  result.gops = gop + 1;
  return result;
}

MuxResult mux_captions(BitReader& reader, GopLayouts& layouts, FileSystem& files,
                       const MuxFiles& names) {
  MuxResult result;
  FailureLog failures(result);
  if (Status opened = reader.open_input(names.video); !opened.ok()) {
    failures.note(PassStatus(FileRole::kVideo, opened));
    return result;
  }
  if (Refusal refusal = check_video_input(reader); refusal != Refusal::kNone) {
    reader.close_input();
    failures.note(PassStatus::refused(refusal, FileRole::kVideo, names.video));
    return result;
  }
  std::unique_ptr<OutputFile> output = files.open_for_writing(names.output);
  if (!output) {
    reader.close_input();
    failures.note(PassStatus(FileRole::kOutput, Status(Fault::kCannotCreate, names.output)));
    return result;
  }
  OutputWriter writer;
  writer.reset(output.get());
  CaptionSource captions(files);
  if (Status opened = captions.open_caption_source(names.captions); !opened.ok()) {
    reader.close_input();
    writer.reset(nullptr);
    failures.note(PassStatus(FileRole::kCaptions, opened));
    return result;  // the uncommitted output is discarded
  }
  result = copy_with_records(reader, writer, captions, layouts);
  captions.close_caption_source();
  // A failed last write shows in writer.failed().
  [[maybe_unused]] bool flushed = writer.finish_output();
  FailureLog(result).check(reader, captions, writer);
  writer.reset(nullptr);
  reader.close_input();
  // Name the files the copy loop could not.
  for (MuxFailure& failure : result.failures) {
    if (failure.status.refusal() == Refusal::kUserData) {
      failure.status = PassStatus::refused(Refusal::kUserData, FileRole::kVideo, names.video);
    } else if (failure.status.role() == FileRole::kOutput) {
      failure.status = PassStatus(FileRole::kOutput, Status(Fault::kWriteError, names.output));
    }
  }
  if (!result.failures.empty()) {
    result.status = result.failures.front().status;
    return result;
  }
  if (result.layouts_failed || !layouts.settle()) {
    result.layouts_failed = true;
    return result;
  }
  if (!output->commit()) {
    FailureLog(result).note(
        PassStatus(FileRole::kOutput, Status(Fault::kCommitError, names.output)));
  }
  return result;
}

}  // namespace tamrix
