// Caption GOP analysis over arbitrary streams. Input: one flag byte and the
// rest of the stream set-up (fuzz_support.h), then the stream.
//
// Invariants: the scan agrees with a byte-at-a-time model on the GOP index
// and on every attribute entry, and grows the table no further than the last
// GOP; the GOP analysis file written holds exactly L and entries 0 to L, one
// decimal number a line; reading that file back gives the same index and
// entries.
#include <cstdint>
#include <string>

#include "captions/analysis_file.h"
#include "captions/analysis_pass.h"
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
  bool ok = analyze_captions(run.reader, run.tables, fs, console, "in.m2v", "out.ga");

  FUZZ_CHECK(console.err.empty());
  FUZZ_CHECK(fs.open_outputs == 0);
  if (stream.empty()) {
    FUZZ_CHECK(!ok);
    FUZZ_CHECK(console.out == "Unable to read from file in.m2v.\n");
    FUZZ_CHECK(fs.files.count("out.ga") == 0);
    return 0;
  }

  ModelReader model{stream.data(), stream.size()};
  int64_t gop = -1;
  std::vector<uint8_t> attributes;
  model_scan(model, [&](uint32_t code) {
    if (code == 0x000001B8u) {
      ++gop;
      attributes.push_back(0);
    } else if (code == 0x000001B2u && model.word() == 0x434301F8u) {
      uint8_t attribute = model.byte();
      if (gop >= 0) attributes[gop] = attribute;
    }
    return true;
  });

  FUZZ_CHECK(ok);
  FUZZ_CHECK(console.out.empty());
  FUZZ_CHECK(run.tables.gop_index == gop);
  FUZZ_CHECK(run.tables.attributes.size() <= attributes.size());
  for (int64_t i = 0; i <= gop; ++i) FUZZ_CHECK(run.tables.attribute(i) == attributes[i]);

  std::string expected = std::to_string(gop) + "\n";
  for (uint8_t a : attributes) expected += std::to_string(a) + "\n";
  FUZZ_CHECK(fs.files.count("out.ga") == 1);
  FUZZ_CHECK(fs.files["out.ga"] == testing::bytes_of(expected));

  GopTables reread;
  read_analysis(reread, fs, console, "out.ga");
  FUZZ_CHECK(console.out.empty());
  FUZZ_CHECK(reread.gop_index == gop);
  FUZZ_CHECK(reread.attributes == attributes);
  return 0;
}
