// Caption GOP analysis over arbitrary streams. Input: one flag byte and the
// rest of the stream set-up (fuzz_support.h), then the stream.
//
// Invariants: the scan agrees with a plain model on the GOP index
// and on every attribute entry, and grows the table no further than the last
// GOP; the GOP analysis file written holds exactly L and entries 0 to L, one
// decimal number a line; reading that file back gives the same index and
// entries.
#include <cstdint>
#include <string>

#include "captions/analysis_file.h"
#include "captions/analysis_pass.h"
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
  testing::MemoryFileSystem& fs = run.fs;
  testing::MemoryConsole& console = run.console;
  const Bytes& stream = run.stream();
  const PassStatus analysed = analyze_captions(run.reader(), fs, "in.m2v", "out.ga");
  const bool ok = analysed.ok();
  if (!ok) print_failure(console, analysed);

  FUZZ_CHECK(console.err.empty());
  FUZZ_CHECK(fs.open_outputs == 0);
  if (stream.empty()) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out == "Unable to read from file in.m2v.\n");
    FUZZ_CHECK(fs.files.count("out.ga") == 0);
    return 0;
  }

  const AnalysisModel model = model_analysis(stream);
  const int64_t gop = model.gop;
  FUZZ_CHECK(ok);
  FUZZ_CHECK(console.out.empty());

  std::string expected = std::to_string(gop) + "\n";
  for (uint8_t a : model.attributes) expected += std::to_string(a) + "\n";
  FUZZ_CHECK(fs.files.count("out.ga") == 1);
  FUZZ_CHECK(fs.files["out.ga"] == testing::bytes_of(expected));

  const AnalysisRead reread = read_analysis(fs, "out.ga");
  FUZZ_CHECK(reread.status.ok());
  FUZZ_CHECK(reread.attributes.last_gop == gop);
  FUZZ_CHECK(reread.attributes.bytes == model.attributes);
  return 0;
}
