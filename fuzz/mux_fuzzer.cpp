// Caption mux pass over an arbitrary stream, caption source and table, in
// both modes, optionally with one injected fault. Input:
//   flags       bit 0 stream behind filler, bit 7 full-size chunks (both
//               fuzz_support.h), bit 1 attribute table (else frame-count
//               table), bit 2 inject a fault
//   table_len   then table_len table bytes: attribute bytes, or picture counts
//   cap_len     two bytes, big-endian, then cap_len caption source bytes
//   fault       three bytes when bit 2 is set: kind, call number, short count
//   back, fill, max_read, stream   the rest of the stream set-up
//
// Invariants of a run without a fault: the output minus its records is the
// input up to the end code, or the whole input followed by the zero bytes
// that the way it ended calls for; every record stands right before a picture
// start code, is 00 00 01 B2 43 43 01 F8 and an attribute byte followed by
// exactly the 2N + T elements that byte describes, in its pattern order, FF
// elements carrying the caption pairs in file order (80 80 once the file is
// used up), FE elements carrying 80 80; the attribute byte is the one the
// table calls for; pairs of pictures beyond 63 are skipped with a warning.
// A stream without a GOP header gets the warning that no caption went in.
// Taking an analysis, the extract pass reads back from the output exactly the
// pairs of the data elements written.
// With a fault that strikes, or an input refused (a program or transport
// stream; user data while taking an analysis): the pass fails, says why, and
// leaves no output.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "captions/caption_extract.h"
#include "captions/mux_pass.h"
#include "fuzz_support.h"
#include "tamrix/messages.h"
#include "stream_models.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

enum FaultKind : uint8_t {
  kReadFails,
  kWriteComesUpShort,
  kCommitFails,
  kCaptionMissing,
  kCaptionUnopenable,
  kOutputUncreatable,
  kFaultKinds
};

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A program or transport stream, which the pass refuses as soon as it opens.
bool is_container(const Bytes& s) {
  if (s.size() >= 4 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA) return true;
  return s.size() > 376 && s[0] == 0x47 && s[188] == 0x47 && s[376] == 0x47;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  uint8_t flags = in.byte();
  bool use_analysis = flags & 0x02;
  bool inject = flags & 0x04;
  Bytes table = in.take(in.byte());
  Bytes caption_file = in.take(in.word16());
  uint8_t kind = in.byte() % kFaultKinds;
  uint8_t fault_at = in.byte();
  uint8_t short_count = in.byte();
  if (!inject) kind = kFaultKinds;
  StreamSetup setup = read_stream_setup(in, flags);

  StreamRun::End end_of_run;
  StreamRun& run = StreamRun::start(setup);
  testing::MemoryFileSystem& fs = run.fs;
  testing::MemoryConsole& console = run.console;
  const Bytes& stream = run.stream();
  if (kind != kCaptionMissing) put_file(fs, "cap.bin", caption_file);
  if (kind == kCaptionUnopenable) fs.unopenable.insert("cap.bin");
  if (kind == kOutputUncreatable) fs.uncreatable.insert("out.m2v");
  if (kind == kReadFails) fs.faults.fail_read_call = fault_at;
  if (kind == kWriteComesUpShort) {
    fs.faults.fail_write_call = fault_at;
    fs.faults.short_write_count = short_count;
  }
  if (kind == kCommitFails) fs.faults.fail_commit = true;

  std::vector<uint32_t> frames;
  GopAttributes attributes;
  if (use_analysis) {
    attributes.bytes.assign(table.begin(), table.end());
    attributes.last_gop = static_cast<int64_t>(table.size()) - 1;
  } else {
    frames.assign(table.begin(), table.end());
  }
  CountedLayouts counted(frames);
  AnalysedLayouts analysed(attributes);
  GopLayouts& layouts = use_analysis ? static_cast<GopLayouts&>(analysed) : counted;
  const MuxResult result =
      mux_captions(run.reader(), layouts, fs, MuxFiles{"in.m2v", "cap.bin", "out.m2v"});
  print_mux_result(console, result, "in.m2v");
  const bool ok = result.status.ok() && !result.layouts_failed;

  FUZZ_CHECK(console.err.empty());
  FUZZ_CHECK(fs.open_outputs == 0);

  bool struck = false;
  std::string reason;
  if (stream.empty()) {
    struck = true;
    reason = "Unable to read from file in.m2v.\n";
  } else {
    switch (kind) {
      case kReadFails:
        struck = fs.read_calls > fault_at;
        reason = "Unable to read from file ";
        break;
      case kWriteComesUpShort:
        struck = fs.failed_writes > 0;
        reason = "Error writing to output file.";
        break;
      case kCommitFails:
        struck = true;
        reason = "Error writing to output file.";
        break;
      case kCaptionMissing:
      case kCaptionUnopenable:
        struck = true;
        reason = "Unable to open cap.bin for input\n";
        break;
      case kOutputUncreatable:
        struck = true;
        reason = "Unable to open out.m2v for output\n";
        break;
      default:
        break;
    }
  }
  // Refusals of the input: a container (as soon as it is opened), user data
  // while taking an analysis (where the copy meets it). A fault may strike
  // first.
  MuxModel model;
  if (!stream.empty() && !is_container(stream)) model.run(stream, use_analysis);
  if (!stream.empty() && (is_container(stream) || model.refused)) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(fs.files.count("out.m2v") == 0);
    FUZZ_CHECK(contains(console.out, "not a video elementary stream.\n") ||
               contains(console.out, "Please remove all user data") ||
               (struck && contains(console.out, reason)));
    return 0;
  }
  if (struck) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(fs.files.count("out.m2v") == 0);
    FUZZ_CHECK(contains(console.out, reason));
    return 0;
  }
  FUZZ_CHECK(ok);
  FUZZ_CHECK(fs.files.count("out.m2v") == 1);
  static std::vector<uint16_t> written;
  written.clear();
  check_mux_output(model, stream, fs.files["out.m2v"], table, caption_file, use_analysis,
                   console.out, result.gops - 1, &written);

  // The extract round trip: what the records carry is what tamrix-cc reads
  // back. Taking an analysis, the mux has refused any user data of its own,
  // so the output's only user data are its records.
  if (use_analysis && !inject) {
    // The output is read in place, as the input is, and in the chunks the
    // input was read in: a stream put behind a mebibyte of filler, copied and
    // read in small chunks, would cost more than the rest of the run.
    static ViewFileSystem output_files(fs, "out.m2v");
    static BitReader small_reader(output_files, kFuzzChunkSize);
    static BitReader full_reader(output_files, kChunkSize);
    BitReader& reader = run.chunk_size() == kChunkSize ? full_reader : small_reader;
    FUZZ_CHECK(reader.open_input("out.m2v").ok() || written.empty());
    std::vector<uint16_t> extracted;
    ExtractTotals totals = extract_captions(reader, [&](const GopCaptions& gop) {
      append_field_pairs(gop, CaptionField::kField1, extracted);
    });
    FUZZ_CHECK(!totals.failed);
    FUZZ_CHECK(extracted == written);
    FUZZ_CHECK(totals.disagreeing_records == 0);
  }
  return 0;
}
