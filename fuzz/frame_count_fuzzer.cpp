// Frame-count scan over arbitrary streams. Input: one flag byte and the rest
// of the stream set-up (fuzz_support.h), then the stream.
//
// Invariant: the pass agrees with a byte-at-a-time model of the walk on the
// GOP index, on every GOP's displayed frames (which add up to half the
// fields shown, rounded up), on the size of the table (one entry per
// GOP met, nothing beyond), on the refusal of user data and on what it prints.
#include <cstdint>
#include <string>
#include <vector>

#include "captions/frame_count_pass.h"
#include "driver/run_context.h"
#include "fuzz_support.h"

using namespace tamrix;
using namespace tamrix::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  StreamSetup setup = read_stream_setup(in, in.byte());

  testing::MemoryFileSystem fs;
  testing::MemoryConsole console;
  fs.faults.max_read = setup.max_read;
  // Moved, not copied: behind filler the stream is a mebibyte.
  const Bytes& stream = fs.files["in.m2v"] = std::move(setup.stream);
  RunContext run(fs, console);
  bool ok = count_frames(run.reader, run.tables, run.console, "in.m2v");

  FUZZ_CHECK(console.err.empty());
  if (stream.empty()) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out == "Unable to read from file in.m2v.\n");
    FUZZ_CHECK(run.tables.frame_counts.empty());
    return 0;
  }

  // A program or transport stream is refused as soon as it is opened.
  if ((stream.size() >= 4 && stream[0] == 0 && stream[1] == 0 && stream[2] == 1 &&
       stream[3] == 0xBA) ||
      (stream.size() > 376 && stream[0] == 0x47 && stream[188] == 0x47 && stream[376] == 0x47)) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out.find("not a video elementary stream.\n") != std::string::npos);
    FUZZ_CHECK(run.tables.frame_counts.empty());
    return 0;
  }

  // Fields per picture, GOP by GOP: two, unless the picture coding
  // extension right behind the picture header says otherwise.
  ModelReader model{stream.data(), stream.size()};
  int64_t gop = -1;
  std::vector<std::vector<int>> pictures;
  bool user_data = false;
  bool progressive = false;
  uint32_t code_before = 0, last_code = 0;
  model_scan(
      model,
      [&](uint32_t code) {
        code_before = last_code;
        last_code = code;
        if (code == 0x00000100u) {
          if (gop >= 0) pictures[gop].push_back(2);
        } else if (code == 0x000001B2u) {
          user_data = true;
          return false;
        } else if (code == 0x000001B8u) {
          ++gop;
          pictures.emplace_back();
        }
        return true;
      },
      [&](uint32_t word, int real_bytes) {
        if (last_code != 0x000001B5u) return;
        last_code = 0;
        if (word >> 28 == 1 && real_bytes >= 2) progressive = (word >> 19) & 1;
        if (word >> 28 == 8 && real_bytes >= 4 && code_before == 0x00000100u && gop >= 0 &&
            !pictures[gop].empty()) {
          int structure = (word >> 8) & 3, top_first = (word >> 7) & 1, repeat = (word >> 1) & 1;
          pictures[gop].back() = structure == 1 || structure == 2 ? 1
                                 : !repeat                       ? 2
                                 : !progressive                  ? 3
                                 : top_first                     ? 6
                                                                 : 4;
        }
      });
  std::vector<uint32_t> counts;
  uint64_t fields = 0;
  for (const std::vector<int>& gop_pictures : pictures) {
    uint64_t before = fields;
    for (int f : gop_pictures) fields += static_cast<uint64_t>(f);
    counts.push_back(static_cast<uint32_t>((fields + 1) / 2 - (before + 1) / 2));
  }
  if (!user_data) {
    // Every displayed frame is counted once, in the GOP where it begins.
    uint64_t frames = 0;
    for (uint32_t c : run.tables.frame_counts) frames += c;
    FUZZ_CHECK(frames == (fields + 1) / 2);
  }

  FUZZ_CHECK(ok == !user_data);
  FUZZ_CHECK(console.out ==
             (user_data ? "Please remove all user data from input MPEG before running\n" : ""));
  FUZZ_CHECK(run.tables.gop_index == gop);
  FUZZ_CHECK(run.tables.frame_counts == counts);
  FUZZ_CHECK(fs.open_outputs == 0);
  return 0;
}
