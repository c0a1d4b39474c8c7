// Frame-count scan over arbitrary streams. Input: one flag byte and the rest
// of the stream set-up (fuzz_support.h), then the stream.
//
// Invariant: the pass agrees with a byte-at-a-time model of the walk on the
// GOP index, on every picture count, on the size of the table (one entry per
// GOP met, nothing beyond), on the refusal of user data and on what it prints.
#include <cstdint>
#include <string>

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

  ModelReader model{stream.data(), stream.size()};
  int64_t gop = -1;
  std::vector<uint32_t> counts;
  bool user_data = false;
  model_scan(model, [&](uint32_t code) {
    if (code == 0x00000100u) {
      if (gop >= 0) ++counts[gop];
    } else if (code == 0x000001B2u) {
      user_data = true;
      return false;
    } else if (code == 0x000001B8u) {
      ++gop;
      counts.push_back(0);
    }
    return true;
  });

  FUZZ_CHECK(ok == !user_data);
  FUZZ_CHECK(console.out ==
             (user_data ? "Please remove all user data from input MPEG before running\n" : ""));
  FUZZ_CHECK(run.tables.gop_index == gop);
  FUZZ_CHECK(run.tables.frame_counts == counts);
  FUZZ_CHECK(fs.open_outputs == 0);
  return 0;
}
