// The passes' fast paths against the plain byte-by-byte walks: the mux copy
// loop (bulk runs between start codes into the writer) and the two
// start-code scans (whole-chunk prefix search), on random streams dense in
// start codes, zero runs and codes a few bytes apart, at small sizes and at
// sizes around the output block and the input chunk. Same output bytes,
// same write requests, same frame counts, attributes, long-GOP notes, GOP
// count and outcome; under each start-code search kernel this machine runs.
//
// Replay a failure with TAMRIX_TEST_SEED=<the printed seed>.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captions/analysis_pass.h"
#include "captions/caption_record.h"
#include "captions/frame_count_pass.h"
#include "captions/gop_layouts.h"
#include "captions/mux_pass.h"
#include "reference/reference_bit_reader.h"
#include "reference/reference_passes.h"
#include "stream/bit_reader.h"
#include "stream/output_writer.h"
#include "stream/buffer_sizes.h"
#include "support/memory_files.h"
#include "support/pass_status_text.h"
#include "support/random_stream.h"
#include "unit/search_kernel_param.h"

namespace tamrix::testing {
namespace {

const std::string kVideo = "in.m2v";
const std::string kCaptions = "cap.bin";
const std::string kOutput = "out.m2v";

struct Case {
  Bytes video;
  Bytes captions;
  bool use_analysis = false;
  std::vector<uint32_t> frames;  // the frame counts the mux takes its records from,
  GopAttributes attributes;      // or the analysis (use_analysis)
};

// What one side made of a case.
struct Outcome {
  bool opened = false;
  bool result = false;
  bool committed = false;
  Bytes output;
  std::string status;  // of the count, or the mux's refusal
  std::vector<std::pair<int64_t, uint32_t>> long_gops;
  std::vector<std::pair<std::string, size_t>> failures;  // described, after how many long GOPs
  bool layouts_failed = false;
  int64_t gops = 0;
  std::vector<uint32_t> frames;
  int64_t last_gop = -1;
  std::vector<uint8_t> attributes;  // of GOPs 0 to last_gop
  bool ended = false;
  bool failed = false;
};

// A hex view of the bytes around the first difference.
std::string first_difference(const Bytes& a, const Bytes& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  auto around = [&](const Bytes& v) {
    std::string text;
    char hex[4];
    for (size_t k = at >= 8 ? at - 8 : 0; k < v.size() && k < at + 8; ++k) {
      std::snprintf(hex, sizeof hex, "%02X ", v[k]);
      text += hex;
    }
    return text;
  };
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at " + std::to_string(at) + ": fast [" + around(a) + "] plain [" +
         around(b) + "]";
}

void expect_same(const Outcome& fast, const Outcome& plain, const char* pass) {
  SCOPED_TRACE(pass);
  ASSERT_EQ(fast.opened, plain.opened);
  ASSERT_EQ(fast.result, plain.result);
  ASSERT_EQ(fast.committed, plain.committed);
  ASSERT_TRUE(fast.output == plain.output) << first_difference(fast.output, plain.output);
  ASSERT_EQ(fast.status, plain.status);
  ASSERT_EQ(fast.long_gops, plain.long_gops);
  ASSERT_EQ(fast.failures, plain.failures);
  ASSERT_EQ(fast.layouts_failed, plain.layouts_failed);
  ASSERT_EQ(fast.gops, plain.gops);
  ASSERT_EQ(fast.frames, plain.frames);
  ASSERT_EQ(fast.last_gop, plain.last_gop);
  ASSERT_EQ(fast.attributes, plain.attributes);
  ASSERT_EQ(fast.ended, plain.ended);
  ASSERT_EQ(fast.failed, plain.failed);
}

// One side: its own files, reader and writer, kept across cases (the
// reader's chunk buffer is big).
template <typename Reader>
struct Side {
  MemoryFileSystem files;
  Reader reader{files};
  OutputWriter writer;

  void load(const Case& c, const FaultPlan& faults) {
    files.files.clear();
    files.files[kVideo] = c.video;
    files.files[kCaptions] = c.captions;
    files.faults = faults;
    files.read_calls = files.write_calls = 0;
  }
};

using FastSide = Side<BitReader>;
using PlainSide = Side<reference::ReferenceBitReader>;

template <typename Reader, typename Copy>
Outcome run_mux(Side<Reader>& side, const Case& c, const FaultPlan& faults, Copy&& copy) {
  side.load(c, faults);
  Outcome o;
  o.opened = side.reader.open_input(kVideo).ok();
  if (o.opened) {
    std::unique_ptr<OutputFile> output = side.files.open_for_writing(kOutput);
    side.writer.reset(output.get());
    CaptionSource captions(side.files);
    EXPECT_TRUE(captions.open_caption_source(kCaptions).ok());
    CountedLayouts counted(c.frames);
    AnalysedLayouts analysed(c.attributes);
    GopLayouts& layouts = c.use_analysis ? static_cast<GopLayouts&>(analysed) : counted;
    MuxResult mux = copy(side.reader, side.writer, captions, layouts);
    captions.close_caption_source();
    o.result = side.writer.finish_output() && !captions.failed();
    side.writer.reset(nullptr);
    o.ended = side.reader.input_ended();
    o.failed = side.reader.failed();
    side.reader.close_input();
    o.status = describe(mux.status);
    for (const LongGop& g : mux.long_gops) o.long_gops.emplace_back(g.gop, g.frames);
    for (const MuxFailure& f : mux.failures) o.failures.emplace_back(describe(f.status), f.after_long_gops);
    o.layouts_failed = mux.layouts_failed;
    o.gops = mux.gops;
    // A failed run leaves no output (the pass does not commit it); a write
    // failure can show as late as the commit.
    if (o.result && !o.failed) {
      o.committed = output->commit();
      if (o.committed) o.output = side.files.files[kOutput];
    }
  }
  return o;
}

template <typename Reader, typename Count>
Outcome run_count(Side<Reader>& side, const Case& c, const FaultPlan& faults, Count&& count) {
  side.load(c, faults);
  Outcome o;
  FrameCounts counts = count(side.reader, kVideo);
  o.status = describe(counts.status);
  o.frames = counts.frames;
  // The GOP a failed count stopped in has no final entry.
  if (!counts.status.ok() && !o.frames.empty()) o.frames.pop_back();
  o.ended = side.reader.input_ended();
  o.failed = side.reader.failed();
  return o;
}

template <typename Reader, typename Scan>
Outcome run_scan(Side<Reader>& side, const Case& c, const FaultPlan& faults, Scan&& scan) {
  side.load(c, faults);
  Outcome o;
  o.opened = side.reader.open_input(kVideo).ok();
  if (o.opened) {
    GopAttributes attributes = scan(side.reader);
    o.last_gop = attributes.last_gop;
    for (int64_t i = 0; i <= attributes.last_gop; ++i) o.attributes.push_back(attributes.of(i));
    o.ended = side.reader.input_ended();
    o.failed = side.reader.failed();
    side.reader.close_input();
  }
  return o;
}

struct Sides {
  FastSide fast;
  PlainSide plain;
};

// Runs the three passes on both sides. The fast side reads under
// `fast_faults`, the plain side under `plain_faults` (short reads change
// nothing, so the plain side mostly reads whole chunks).
void compare_passes(Sides& s, const Case& c, const FaultPlan& fast_faults,
                    const FaultPlan& plain_faults) {
  Outcome fast = run_mux(s.fast, c, fast_faults,
                         [](BitReader& r, OutputWriter& w, CaptionSource& cs, GopLayouts& l) {
                           return copy_with_records(r, w, cs, l);
                         });
  Outcome plain = run_mux(s.plain, c, plain_faults,
                          [](reference::ReferenceBitReader& r, OutputWriter& w, CaptionSource& cs,
                             GopLayouts& l) { return reference::copy_with_records(r, w, cs, l); });
  ASSERT_NO_FATAL_FAILURE(expect_same(fast, plain, "mux copy loop"));

  fast = run_count(s.fast, c, fast_faults, [](BitReader& r, const std::string& name) {
    return count_frames(r, name);
  });
  plain = run_count(s.plain, c, plain_faults,
                    [](reference::ReferenceBitReader& r, const std::string& name) {
                      return reference::count_frames(r, name);
                    });
  ASSERT_NO_FATAL_FAILURE(expect_same(fast, plain, "frame-count scan"));

  fast = run_scan(s.fast, c, fast_faults, [](BitReader& r) { return scan_caption_records(r); });
  plain = run_scan(s.plain, c, plain_faults, [](reference::ReferenceBitReader& r) {
    return reference::scan_caption_records(r);
  });
  ASSERT_NO_FATAL_FAILURE(expect_same(fast, plain, "caption-record scan"));
}

// Frame counts or an analysis, and a caption file, for a stream with about
// `gops` GOPs: small counts mostly, now and then a GOP of more than 63
// pictures, and sometimes no record at all (the output then keeps the
// input's length).
void fill_case(Rng& rng, Case& c, size_t gops) {
  c.use_analysis = pick(rng, 0, 1) == 0;
  c.captions = dense_bytes(rng, pick(rng, 0, 300), 20, 20);
  if (pick(rng, 0, 5) == 0) return;  // no counts and no analysis: no records
  for (size_t g = 0; g < gops; ++g) {
    if (c.use_analysis) {
      c.attributes.bytes.push_back(
          pick(rng, 0, 2) == 0 ? 0 : static_cast<uint8_t>(pick(rng, 0, 255)));
    } else {
      c.frames.push_back(static_cast<uint32_t>(
          pick(rng, 0, 15) == 0 ? pick(rng, 60, 70) : pick(rng, 0, 5)));
    }
  }
  c.attributes.last_gop = static_cast<int64_t>(c.attributes.bytes.size()) - 1;
}

// A random stream of up to `max_length` bytes (gaps of up to `max_gap`
// between its pieces, an end code now and then, user data in most) with its
// case filled for about `gops` GOPs.
Case random_case(Rng& rng, size_t max_length, size_t max_gap, size_t gops) {
  StreamStyle style;
  style.end_code_weight = pick(rng, 0, 2) == 0 ? 0.0 : 0.3;
  style.user_data = pick(rng, 0, 2) != 0;
  style.max_gap = pick(rng, 0, max_gap);
  Case c;
  c.video = random_stream(rng, pick(rng, 0, max_length), style);
  fill_case(rng, c, gops);
  return c;
}

// A plan for the fast side: whole reads, or a pipe handing out a few bytes.
FaultPlan random_short_reads(Rng& rng) {
  FaultPlan faults;
  switch (pick(rng, 0, 3)) {
    case 0: faults.max_read = pick(rng, 1, 9); break;
    case 1: faults.max_read = pick(rng, 10, 5000); break;
    default: break;
  }
  return faults;
}

class FastPathsAgainstPlainPasses : public UnderEachSearchKernel {};

TEST_P(FastPathsAgainstPlainPasses, SmallRandomStreams) {
  const uint64_t seed = announce_seed();
  Sides sides;
  constexpr int kStreams = 3000;
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 31, i));
    Case c = random_case(rng, 300, 40, 40);
    ASSERT_NO_FATAL_FAILURE(compare_passes(sides, c, random_short_reads(rng), {}));
  }
}

// A write that fails at a random block of a small output block size, now and
// then with a read failing too: both loops take the failure up at the same
// start code (slice codes included), so they note the same failures in the
// same order and have classified the same GOPs.
TEST_P(FastPathsAgainstPlainPasses, FailedWritesStopBothLoopsAtTheSameStartCode) {
  const uint64_t seed = announce_seed();
  Sides sides;
  constexpr int kStreams = 1500;
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 34, i));
    Case c = random_case(rng, 3000, 60, 60);
    sides.fast.files.buffer_size = sides.plain.files.buffer_size = pick(rng, 1, 300);
    FaultPlan faults;
    faults.fail_write_call = static_cast<int>(pick(rng, 0, 6));
    if (pick(rng, 0, 3) == 0) faults.fail_read_call = static_cast<int>(pick(rng, 1, 3));
    ASSERT_NO_FATAL_FAILURE(compare_passes(sides, c, faults, faults));
  }
}

// The output is cut into blocks; streams that end near a block edge (with
// no records, the output ends just there too) and pass over a few of them.
TEST_P(FastPathsAgainstPlainPasses, StreamsEndingNearOutputBlockEdges) {
  const uint64_t seed = announce_seed();
  Sides sides;
  int index = 0;
  for (size_t edge : {kBlockSize, 2 * kBlockSize}) {
    for (size_t length = edge - 8; length <= edge + 8; ++length) {
      for (int variant = 0; variant < 2; ++variant) {
        ++index;
        SCOPED_TRACE("length " + std::to_string(length) + ", case " + std::to_string(index) +
                     " of seed " + std::to_string(seed));
        Rng rng(case_seed(seed, 32, index));
        StreamStyle style;
        style.end_code_weight = 0;
        style.user_data = variant != 0;
        Case c;
        c.video = random_stream(rng, length, style);
        fill_case(rng, c, length / 16);
        ASSERT_NO_FATAL_FAILURE(compare_passes(sides, c, random_short_reads(rng), {}));
      }
    }
  }
}

// Streams ending a few bytes either side of the chunk edge, and reaching a
// few bytes into a second chunk, so that start codes, the search window and
// the copy window straddle the refill. The long stretch before is shared;
// the bytes around the edge are fresh for every case. Some cases read
// through a pipe, some fail to read the second chunk.
TEST_P(FastPathsAgainstPlainPasses, StreamsEndingNearTheChunkEdge) {
  const uint64_t seed = announce_seed();
  Rng base_rng(case_seed(seed, 33, 0));
  StreamStyle base_style;
  base_style.end_code_weight = 0;
  base_style.user_data = false;
  const Bytes base = random_stream(base_rng, kChunkSize + 64, base_style);
  constexpr size_t kFresh = 64;
  Sides sides;
  int index = 0;
  for (size_t length = kChunkSize - 8; length <= kChunkSize + 8; ++length) {
    ++index;
    SCOPED_TRACE("length " + std::to_string(length) + ", case " + std::to_string(index) +
                 " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 33, index));
    Case c;
    c.video.assign(base.begin(), base.begin() + static_cast<ptrdiff_t>(length));
    StreamStyle tail_style;
    tail_style.end_code_weight = pick(rng, 0, 1) == 0 ? 0.0 : 0.2;
    tail_style.user_data = pick(rng, 0, 1) == 0;
    const size_t at = kChunkSize - kFresh;
    Bytes tail = random_stream(rng, length - at, tail_style);
    std::copy(tail.begin(), tail.end(), c.video.begin() + static_cast<ptrdiff_t>(at));
    fill_case(rng, c, length / 8);
    FaultPlan fast_faults, plain_faults;
    switch (index % 4) {
      case 1:  // a pipe
        fast_faults.max_read = pick(rng, 1, 4096);
        break;
      case 2:  // read call 1: the scans' refill, the mux pass's caption header
        fast_faults.fail_read_call = plain_faults.fail_read_call = 1;
        break;
      case 3:  // read call 2: the mux pass's refill, after an empty caption file
        c.captions.clear();
        fast_faults.fail_read_call = plain_faults.fail_read_call = 2;
        break;
      default:
        break;
    }
    ASSERT_NO_FATAL_FAILURE(compare_passes(sides, c, fast_faults, plain_faults));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastPathsAgainstPlainPasses, kEverySearchKernel,
                         search_kernel_name);

}  // namespace
}  // namespace tamrix::testing
