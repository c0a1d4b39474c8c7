// Caption mux pass over an arbitrary stream, caption source and table, in
// both modes, optionally with one injected fault. Input:
//   flags       bit 0 stream behind filler (fuzz_support.h), bit 1 attribute
//               table (else frame-count table), bit 2 inject a fault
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
// With a fault that strikes, or an input refused (a program or transport
// stream; user data while taking an analysis): the pass fails, says why, and
// leaves no output.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "captions/mux_pass.h"
#include "driver/run_context.h"
#include "fuzz_support.h"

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

constexpr uint32_t kPicture = 0x00000100u;
constexpr uint32_t kGop = 0x000001B8u;
constexpr uint32_t kEnd = 0x000001B9u;
constexpr uint32_t kUserData = 0x000001B2u;

// The copy loop, a byte at a time: what it writes apart from the records,
// and where each record falls due.
struct MuxModel {
  Bytes skeleton;
  std::vector<std::pair<size_t, int64_t>> due;  // skeleton offset, GOP index
  int64_t gop = -1;
  size_t consumed = 0;     // input bytes that reach the output
  size_t tail_zeros = 0;   // zero bytes owed after them
  bool refused = false;    // user data met while taking an analysis

  FUZZ_MODEL void emit(uint32_t w, int n) {
    for (int i = n - 1; i >= 0; --i) skeleton.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }

  FUZZ_MODEL void run(const Bytes& input, bool use_analysis) {
    skeleton.reserve(input.size() + 8);
    ModelReader r{input.data(), input.size()};
    bool pending = false;
    for (;;) {
      size_t left = r.size - r.pos;
      uint32_t w = r.word();
      bool step1_ended = r.ended();
      bool step1_start_code = model_is_start_code(w);
      bool classify = true;
      if (!step1_start_code) {
        while (!model_is_start_code(w)) {
          emit(w >> 24, 1);
          w = w << 8 | r.byte();
          if (r.ended()) break;
        }
        if (r.ended()) classify = false;
      }
      if (classify) {
        if (w == kGop) {
          ++gop;
          pending = true;
        } else if (w == kPicture && pending) {
          pending = false;
          due.emplace_back(skeleton.size(), gop);
        } else if (w == kUserData && use_analysis) {
          refused = true;
          return;
        }
      }
      emit(w, 4);
      if (w == kEnd || r.ended()) {
        consumed = r.pos;
        // How the input ended decides the zero bytes behind it: none after
        // the end code or when the byte copy read the last byte; after a
        // 32-bit read that reached the end over k bytes (k = 4 for an exact
        // fit), 4 - k for a start code, else 5 - k.
        if (w != kEnd && step1_ended) {
          size_t k = left < 4 ? left : 4;
          tail_zeros = step1_start_code ? 4 - k : 5 - k;
        }
        return;
      }
    }
  }
};

// The caption source file as a data element sees it.
struct CaptionModel {
  const Bytes& file;
  size_t pos = 0;
  uint8_t buffer[4] = {0, 0, 0, 0};
  bool exhausted = false;

  explicit CaptionModel(const Bytes& f) : file(f) {
    size_t got = 0;
    while (got < 4 && pos < file.size()) buffer[got++] = file[pos++];
    exhausted = got == 0;
  }
  FUZZ_MODEL uint16_t pair() {
    if (exhausted) return 0x8080;
    size_t got = 0;
    while (got < 2 && pos < file.size()) buffer[got++] = file[pos++];
    if (got == 0) {
      exhausted = true;
      return 0x8080;
    }
    return static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
  }
};

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A program or transport stream, which the pass refuses as soon as it opens.
bool is_container(const Bytes& s) {
  if (s.size() >= 4 && s[0] == 0 && s[1] == 0 && s[2] == 1 && s[3] == 0xBA) return true;
  return s.size() > 376 && s[0] == 0x47 && s[188] == 0x47 && s[376] == 0x47;
}

void check_output(const MuxModel& model, const Bytes& input, const Bytes& output,
                  const Bytes& table, const Bytes& caption_file, bool use_analysis,
                  const std::string& out_text, int64_t gop_after) {
  FUZZ_CHECK(gop_after == model.gop);

  // The tail, from the way the input ended.
  Bytes expected_skeleton(input.begin(), input.begin() + static_cast<ptrdiff_t>(model.consumed));
  expected_skeleton.insert(expected_skeleton.end(), model.tail_zeros, 0);
  FUZZ_CHECK(model.skeleton == expected_skeleton);

  CaptionModel captions(caption_file);
  std::string warnings;
  const Bytes& skeleton = model.skeleton;
  size_t o = 0;  // output position
  size_t s = 0;  // skeleton position
  for (const auto& [offset, gop] : model.due) {
    size_t run = offset - s;
    FUZZ_CHECK(output.size() - o >= run);
    FUZZ_CHECK(std::equal(skeleton.begin() + s, skeleton.begin() + offset, output.begin() + o));
    o += run;
    s = offset;

    uint8_t entry = gop < static_cast<int64_t>(table.size()) ? table[gop] : 0;
    uint8_t expected_attribute = 0;
    uint32_t dropped = 0;
    if (use_analysis) {
      if (((entry >> 1) & 0x3F) != 0) expected_attribute = entry;
    } else if (entry != 0) {
      uint32_t pairs = entry > 63 ? 63 : entry;
      expected_attribute = static_cast<uint8_t>(0x80 | pairs << 1);
      dropped = entry - pairs;
    }
    if (expected_attribute != 0) {
      static const uint8_t kHeader[8] = {0x00, 0x00, 0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8};
      FUZZ_CHECK(output.size() - o >= 9);
      FUZZ_CHECK(std::equal(kHeader, kHeader + 8, output.begin() + o));
      uint8_t attribute = output[o + 8];
      FUZZ_CHECK(attribute == expected_attribute);
      // Walk the elements as the written attribute byte describes them.
      bool data_first = attribute & 0x80;
      size_t pairs = (attribute >> 1) & 0x3F;
      size_t elements = 2 * pairs + (attribute & 1);
      FUZZ_CHECK(pairs > 0);
      o += 9;
      FUZZ_CHECK(output.size() - o >= 3 * elements);
      for (size_t e = 0; e < elements; ++e, o += 3) {
        bool first_of_pair = e % 2 == 0;
        bool is_data = first_of_pair == data_first;
        uint16_t carried = static_cast<uint16_t>(output[o + 1] << 8 | output[o + 2]);
        if (is_data) {
          FUZZ_CHECK(output[o] == 0xFF);
          FUZZ_CHECK(carried == captions.pair());
        } else {
          FUZZ_CHECK(output[o] == 0xFE);
          FUZZ_CHECK(carried == 0x8080);
        }
      }
      for (uint32_t i = 0; i < dropped; ++i) captions.pair();
      if (dropped > 0) {
        warnings += "Warning: GOP " + std::to_string(gop) + " has " + std::to_string(entry) +
                    " frames; its record holds 63 caption pairs.\n";
      }
    }
    // Whatever was written, the picture start code that triggered it follows.
    static const uint8_t kPictureCode[4] = {0x00, 0x00, 0x01, 0x00};
    FUZZ_CHECK(output.size() - o >= 4);
    FUZZ_CHECK(std::equal(kPictureCode, kPictureCode + 4, output.begin() + o));
  }
  FUZZ_CHECK(output.size() - o == skeleton.size() - s);
  FUZZ_CHECK(std::equal(skeleton.begin() + s, skeleton.end(), output.begin() + o));
  if (model.gop < 0) warnings += "Warning: no GOP header in in.m2v, so no caption was inserted.\n";
  FUZZ_CHECK(out_text == warnings);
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

  testing::MemoryFileSystem fs;
  testing::MemoryConsole console;
  fs.faults.max_read = setup.max_read;
  // Moved, not copied: behind filler the stream is a mebibyte.
  const Bytes& stream = fs.files["in.m2v"] = std::move(setup.stream);
  if (kind != kCaptionMissing) put_file(fs, "cap.bin", caption_file);
  if (kind == kCaptionUnopenable) fs.unopenable.insert("cap.bin");
  if (kind == kOutputUncreatable) fs.uncreatable.insert("out.m2v");
  if (kind == kReadFails) fs.faults.fail_read_call = fault_at;
  if (kind == kWriteComesUpShort) {
    fs.faults.fail_write_call = fault_at;
    fs.faults.short_write_count = short_count;
  }
  if (kind == kCommitFails) fs.faults.fail_commit = true;

  RunContext run(fs, console);
  if (use_analysis) {
    run.tables.attributes.assign(table.begin(), table.end());
  } else {
    run.tables.frame_counts.assign(table.begin(), table.end());
  }
  run.tables.gop_index = -1;
  run.writer.reset(nullptr);
  bool ok = mux_captions(run.reader, run.writer, run.tables, fs, console, "in.m2v", "cap.bin",
                         "out.m2v", use_analysis);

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
        struck = fs.write_calls > fault_at && short_count < fs.write_sizes[fault_at];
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
  check_output(model, stream, fs.files["out.m2v"], table, caption_file, use_analysis,
               console.out, run.tables.gop_index);
  return 0;
}
