// Frame-count scan over arbitrary streams. Input: one flag byte and the rest
// of the stream set-up (fuzz_support.h), then the stream.
//
// Invariant: the pass agrees with a plain model of the walk on the
// GOP index, on every GOP's displayed frames (which add up to half the
// fields shown, rounded up), on the size of the table (one entry per
// GOP met, nothing beyond), on the refusal of user data and on what it prints.
#include <cstdint>
#include <string>

#include "captions/frame_count_pass.h"
#include "fuzz_support.h"
#include "tamrix/messages.h"
#include "stream_models.h"

using namespace tamrix;
using namespace tamrix::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  StreamSetup setup = read_stream_setup(in, in.byte());
  StreamRun::End end_of_run;
  StreamRun& run = StreamRun::start(setup);
  testing::MemoryConsole& console = run.console;
  const Bytes& stream = run.stream();
  const FrameCounts counts = count_frames(run.reader(), "in.m2v");
  const bool ok = counts.status.ok();
  if (!ok) print_failure(console, counts.status);

  FUZZ_CHECK(console.err.empty());
  if (stream.empty()) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out == "Unable to read from file in.m2v.\n");
    FUZZ_CHECK(counts.frames.empty());
    return 0;
  }

  // A program or transport stream is refused as soon as it is opened.
  if ((stream.size() >= 4 && stream[0] == 0 && stream[1] == 0 && stream[2] == 1 &&
       stream[3] == 0xBA) ||
      (stream.size() > 376 && stream[0] == 0x47 && stream[188] == 0x47 && stream[376] == 0x47)) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out.find("not a video elementary stream.\n") != std::string::npos);
    FUZZ_CHECK(counts.frames.empty());
    return 0;
  }

  const FrameCountModel model = model_frame_count(stream);
  if (!model.user_data) {
    // Every displayed frame is counted once, in the GOP where it begins.
    uint64_t frames = 0;
    for (uint32_t c : counts.frames) frames += c;
    FUZZ_CHECK(frames == (model.fields + 1) / 2);
  }

  FUZZ_CHECK(ok == !model.user_data);
  FUZZ_CHECK(console.out ==
             (model.user_data ? "Please remove all user data from input MPEG before running\n"
                              : ""));
  if (!model.user_data) {
    FUZZ_CHECK(static_cast<int64_t>(counts.frames.size()) - 1 == model.gop);
    FUZZ_CHECK(counts.frames == model.counts);
  }
  FUZZ_CHECK(run.fs.open_outputs == 0);
  return 0;
}
