// Frame-count pass: displayed frames per GOP, the scan's blind spots, the
// refusal of streams that already carry user data, and the count as a cursor
// (FrameCounter) that stops at a GOP and goes on later exactly where the whole
// count would have gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captions/frame_count_pass.h"
#include "mpeg/container.h"
#include "tamrix/command_line.h"
#include "support/memory_files.h"
#include "support/pass_status_text.h"
#include "support/random_stream.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

const std::string kVideo = "in.m2v";

// A status as one line, so that a mismatch shows every field.
PassStatus video_fault(Fault fault) { return PassStatus(FileRole::kVideo, Status(fault, kVideo)); }
PassStatus refused(Refusal refusal) {
  return PassStatus::refused(refusal, FileRole::kVideo, kVideo);
}

FrameCounts count_of(const Bytes& stream) {
  MemoryFileSystem fs;
  fs.files[kVideo] = stream;
  BitReader reader(fs);
  return count_frames(reader, kVideo);
}

struct CountCase {
  std::string edge;
  Bytes stream;
  std::vector<uint32_t> counts;  // entries 0 to the last GOP
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) { return os << c.edge; }

// A start code `gap` bytes (1 to 3) behind the one before it.
StreamBuilder gap_bytes(StreamBuilder s, int gap) {
  for (int i = 0; i < gap; ++i) s.bytes({static_cast<uint8_t>(0x11 * (i + 1))});
  return s;
}

// `count` frame pictures that all repeat their first field: three fields each.
StreamBuilder repeated_field_pictures(StreamBuilder s, int count) {
  for (int i = 0; i < count; ++i) s.picture().picture_coding_extension(3, i % 2 == 0, true);
  return s;
}

const CountCase kCountCases[] = {
    {"ThreeGopsOf15_12_15",
     StreamBuilder().gop().pictures(15).gop().pictures(12).gop().pictures(15),
     {15, 12, 15}},
    {"NoGopStartCode", StreamBuilder().pictures(3), {}},
    {"EmptyOfStartCodes", StreamBuilder().fill(10, 0x55), {}},
    {"PicturesBeforeFirstGopCountNowhere", StreamBuilder().pictures(2).gop().pictures(3), {3}},
    {"TwoGopCodesInARow", StreamBuilder().gop().gop().picture(), {0, 1}},
    {"GopOf256PicturesDoesNotWrap", StreamBuilder().gop().pictures(256), {256}},
    {"GopOf300PicturesDoesNotWrap", StreamBuilder().gop().pictures(300).gop().picture(),
     {300, 1}},
    {"EndCodeStopsTheScan", StreamBuilder().gop().pictures(2).end_code().gop().pictures(4), {2}},
    {"SequenceEndCodeDoesNotStop",
     StreamBuilder().gop().picture().code(kSequenceEndCode).gop().pictures(2),
     {1, 2}},
    {"GopCodeAsLastFourBytesOpensAGop", StreamBuilder().gop().picture().code(kGopStartCode),
     {1, 0}},
    {"PictureCodeAsLastFourBytesCounts", StreamBuilder().gop().picture().code(kPictureStartCode),
     {2}},
    {"StartCodesBackToBackAreAllSeen",
     StreamBuilder().code(kGopStartCode).code(kPictureStartCode).code(kPictureStartCode),
     {2}},
    {"PictureOneByteBehindGopCodePassedOver",
     gap_bytes(StreamBuilder().code(kGopStartCode), 1).picture().picture(),
     {1}},
    {"GopOneByteBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 1).gop().picture(),
     {2}},
    {"GopTwoBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 2).gop().picture(),
     {2}},
    {"GopThreeBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 3).gop().picture(),
     {2}},
    {"UserDataBehindEndCodeNotSeen",
     StreamBuilder().gop().picture().end_code().caption_record(0x82),
     {1}},
    // Displayed frames, not coded pictures: 30 fields in 12 pictures.
    {"PulldownGopsOf12PicturesShow15Frames",
     StreamBuilder().gop().pulldown_pictures(12).gop().pulldown_pictures(12),
     {15, 15}},
    // 37 and 38 fields in turn: a frame split across two GOPs belongs to
    // the one where it begins, so no drift builds up.
    {"PulldownGopsOf15PicturesCarryTheOddField",
     StreamBuilder().gop().pulldown_pictures(15).gop().pulldown_pictures(15, true)
         .gop().pulldown_pictures(15).gop().pulldown_pictures(15, true),
     {19, 19, 18, 19}},
    {"OddNumberOfFieldPictures",
     StreamBuilder().gop().field_pictures(5).gop().field_pictures(3),
     {3, 1}},
    {"ProgressiveSequenceRepeatsWholeFrames",
     StreamBuilder().sequence_extension(true).gop().picture().picture_coding_extension(3, true, true)
         .gop().picture().picture_coding_extension(3, false, true)
         .gop().picture().picture_coding_extension(3, true, false),
     {3, 2, 1}},
    {"GopOf50RepeatedFieldPicturesShows75Frames",
     repeated_field_pictures(StreamBuilder().gop(), 50).gop().picture(),
     {75, 1}},
    {"ExtensionCutByTheEndShowsTwoFields",
     StreamBuilder().gop().field_pictures(1).picture().code(kExtensionStartCode).bytes({0x8F, 0xFF, 0xF1}),
     {2}},
    {"SequenceExtensionChangesMidStream",
     StreamBuilder().sequence_extension(true).gop().picture().picture_coding_extension(3, false, true)
         .sequence_extension(false).gop().pulldown_pictures(2, true).picture()
         .picture_coding_extension(3, false, true),
     {2, 4}},
    {"CodingExtensionNotRightBehindAPictureIsIgnored",
     StreamBuilder().gop().picture_coding_extension(1, true, false).picture()
         .picture().code(kSequenceEndCode).picture_coding_extension(1, true, false),
     {2}},
    {"PicturesBeforeTheFirstGopShowNothing",
     StreamBuilder().pulldown_pictures(3, true).gop().pulldown_pictures(2, true),
     {3}},
};

class FrameCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(FrameCountTest, CountsDisplayedFramesPerGop) {
  const CountCase& c = GetParam();
  FrameCounts counts = count_of(c.stream);
  EXPECT_EQ(describe(counts.status), "ok");
  EXPECT_EQ(counts.frames, c.counts);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameCountTest, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return info.param.edge; });

struct UserDataCase {
  std::string edge;
  Bytes stream;
};

std::ostream& operator<<(std::ostream& os, const UserDataCase& c) { return os << c.edge; }

const UserDataCase kUserDataCases[] = {
    {"BeforeFirstGop", StreamBuilder().code(kUserDataStartCode).bytes({1, 2, 3, 4}).gop()},
    {"InsideAGop", StreamBuilder().gop().picture().caption_record(0x82).picture()},
    {"AheadOfFirstPicture", StreamBuilder().gop().caption_record(0x82).picture()},
    {"AsLastFourBytes", StreamBuilder().gop().picture().code(kUserDataStartCode)},
    {"AfterSequenceEndCode",
     StreamBuilder().gop().picture().code(kSequenceEndCode).code(kUserDataStartCode)},
};

class UserDataRefusalTest : public ::testing::TestWithParam<UserDataCase> {};

TEST_P(UserDataRefusalTest, RefusesTheVideo) {
  EXPECT_EQ(describe(count_of(GetParam().stream).status), describe(refused(Refusal::kUserData)));
}

INSTANTIATE_TEST_SUITE_P(Table, UserDataRefusalTest, ::testing::ValuesIn(kUserDataCases),
                         [](const auto& info) { return info.param.edge; });

TEST(FrameCountPass, StartCodesAcrossTheChunkSeamAreCounted) {
  const size_t head = StreamBuilder().gop().picture().size();
  for (size_t before : {1, 2, 3, 4}) {
    SCOPED_TRACE(before);
    FrameCounts counts = count_of(StreamBuilder().gop().picture()
                                      .fill(kChunkSize - head - before, 0x5A).gop().picture()
                                      .code(kSequenceEndCode).picture());
    EXPECT_EQ(describe(counts.status), "ok");
    EXPECT_EQ(counts.frames, (std::vector<uint32_t>{1, 2}));
  }
}

TEST(FrameCountRun, UserDataEndsTheRunWithoutAnOutputFile) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = StreamBuilder().gop().caption_record(0x82).picture();
  fs.files["cap.bin"] = caption_file(2);
  RunContext run(fs, console);
  EXPECT_EQ(run_command_line({"in.m2v", "cap.bin"}, run), 1);
  EXPECT_EQ(console.out,
            "First pass: Count frames in each GOP...\n"
            "Please remove all user data from input MPEG before running\n");
  EXPECT_EQ(fs.files.count("in_CC.m2v"), 0u);
  EXPECT_EQ(fs.open_outputs, 0);
  EXPECT_EQ(fs.write_calls, 0);
}

// --- A video the count never scans: the open's outcome is the count's ---

struct OpenCase {
  std::string edge;
  std::optional<Bytes> file;  // absent: no such file
  int fail_read_call;
  PassStatus outcome;
};

std::ostream& operator<<(std::ostream& os, const OpenCase& c) { return os << c.edge; }

Bytes transport_stream() {
  Bytes ts(kTransportPacketSize * kTransportPacketsChecked, 0x5A);
  for (int i = 0; i < kTransportPacketsChecked; ++i) {
    ts[i * kTransportPacketSize] = kTransportSyncByte;
  }
  return ts;
}

const OpenCase kOpenCases[] = {
    {"MissingVideo", std::nullopt, -1, video_fault(Fault::kCannotOpen)},
    {"EmptyVideo", Bytes{}, -1, video_fault(Fault::kNothingToRead)},
    {"FirstReadFails", StreamBuilder().gop().picture().build(), 0, video_fault(Fault::kReadError)},
    {"ProgramStream", StreamBuilder().code(kPackStartCode).gop().picture().build(), -1,
     refused(Refusal::kProgramStream)},
    {"TransportStream", transport_stream(), -1, refused(Refusal::kTransportStream)},
};

class UnscannedVideoTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(UnscannedVideoTest, FailsTheCountAndTheCursorAlike) {
  const OpenCase& c = GetParam();
  MemoryFileSystem fs;
  if (c.file) fs.files[kVideo] = *c.file;
  fs.faults.fail_read_call = c.fail_read_call;
  BitReader reader(fs);
  FrameCounts counts = count_frames(reader, kVideo);
  EXPECT_EQ(describe(counts.status), describe(c.outcome));
  EXPECT_TRUE(counts.frames.empty());

  fs.read_calls = 0;
  FrameCounter counter(reader);
  EXPECT_EQ(describe(counter.open(kVideo)), describe(c.outcome));
  EXPECT_EQ(counter.frames_of(0), std::nullopt);
  EXPECT_EQ(describe(counter.finish()), describe(c.outcome));
}

INSTANTIATE_TEST_SUITE_P(Table, UnscannedVideoTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return info.param.edge; });

// --- The cursor stopped short by user data or a read error ---

// A GOP start code, its header and a picture are 16 bytes: with 24-byte
// chunks GOP 1 begins in the first chunk and its picture lies in the second.
constexpr size_t kSmallChunk = 24;

struct StopCase {
  std::string edge;
  Bytes stream;
  int fail_read_call;  // -1: none; 1: the second chunk
  std::vector<std::optional<uint32_t>> frames_of;  // answers for GOP 0, 1, ...
  PassStatus outcome;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.edge; }

const StopCase kStopCases[] = {
    {"UserDataAheadOfTheFirstGop",
     StreamBuilder().code(kUserDataStartCode).bytes({1, 2, 3, 4}).gop().picture(), -1,
     {std::nullopt, std::nullopt}, refused(Refusal::kUserData)},
    {"UserDataInTheGopAsked",
     StreamBuilder().gop().picture().caption_record(0x82).picture().gop().picture(), -1,
     {std::nullopt, std::nullopt}, refused(Refusal::kUserData)},
    {"UserDataJustAheadOfTheNextGop",
     StreamBuilder().gop().pictures(2).code(kUserDataStartCode).bytes({1, 2, 3, 4}).gop()
         .picture(),
     -1, {std::nullopt}, refused(Refusal::kUserData)},
    {"UserDataInALaterGop",
     StreamBuilder().gop().pictures(2).gop().picture().code(kUserDataStartCode)
         .bytes({1, 2, 3, 4}).gop().picture(),
     -1, {2u, std::nullopt, std::nullopt}, refused(Refusal::kUserData)},
    {"UserDataAfterTheLastGopsPicture",
     StreamBuilder().gop().pictures(2).gop().picture().caption_record(0x82), -1,
     {2u, std::nullopt}, refused(Refusal::kUserData)},
    {"ReadErrorInTheFirstGop", StreamBuilder().gop().picture().fill(kSmallChunk, 0x5A).gop(), 1,
     {std::nullopt, std::nullopt}, video_fault(Fault::kReadError)},
    {"ReadErrorInALaterGop",
     StreamBuilder().gop().picture().gop().picture().fill(kSmallChunk, 0x5A).gop().picture(), 1,
     {1u, std::nullopt, std::nullopt}, video_fault(Fault::kReadError)},
};

class CursorStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(CursorStopTest, GivesNothingFromTheStopOnAndFinishSaysWhy) {
  const StopCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files[kVideo] = c.stream;
  fs.faults.fail_read_call = c.fail_read_call;
  BitReader reader(fs, kSmallChunk);
  FrameCounter counter(reader);
  ASSERT_EQ(describe(counter.open(kVideo)), "ok");
  for (size_t gop = 0; gop < c.frames_of.size(); ++gop) {
    EXPECT_EQ(counter.frames_of(static_cast<int64_t>(gop)), c.frames_of[gop]) << "GOP " << gop;
  }
  // Once stopped, a GOP whose count was had before gives nothing either.
  EXPECT_EQ(counter.frames_of(0), std::nullopt);
  EXPECT_EQ(describe(counter.finish()), describe(c.outcome));
  EXPECT_EQ(describe(counter.finish()), describe(c.outcome));
  EXPECT_EQ(counter.frames_of(0), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, CursorStopTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return info.param.edge; });

// --- The cursor against the whole count ---

// One file system and reader per chunk size, kept across the streams (a
// reader's chunk buffer is allocated once).
class CountBenches {
 public:
  struct Bench {
    explicit Bench(size_t chunk) : reader(fs, chunk) {}
    MemoryFileSystem fs;
    BitReader reader;
  };
  Bench& with_chunk(size_t chunk) {
    std::unique_ptr<Bench>& bench = benches_[chunk];
    if (!bench) bench = std::make_unique<Bench>(chunk);
    return *bench;
  }

 private:
  std::map<size_t, std::unique_ptr<Bench>> benches_;
};

std::vector<uint32_t> first(const std::vector<uint32_t>& v, size_t n) {
  return std::vector<uint32_t>(v.begin(),
                               v.begin() + static_cast<ptrdiff_t>(std::min(n, v.size())));
}

// The whole count, then the cursor asked for every GOP in turn (stopping at
// each), then a cursor stopped at each GOP in turn and finished from there.
// Each answer is the whole count's entry, 0 past the last GOP, and nothing
// for the GOP the scan was in when user data or a read error stopped it, nor
// for any after. A read error shows at the refill that meets it, which may
// come with the very read that found the next GOP start code: from there on
// the cursor gives nothing, even for the GOP just completed. Every finish
// gives the whole count's outcome and entries.
void expect_cursor_gives_the_count(CountBenches::Bench& bench, const Bytes& stream,
                                   const FaultPlan& faults) {
  bench.fs.files[kVideo] = stream;
  bench.fs.faults = faults;
  bench.fs.read_calls = 0;
  const FrameCounts whole = count_frames(bench.reader, kVideo);
  const size_t gops = whole.frames.size();
  const bool read_error = whole.status.fault() == Fault::kReadError;
  const size_t final_gops = whole.status.ok() || gops == 0 ? gops : gops - 1;
  auto expected = [&](size_t gop) -> std::optional<uint32_t> {
    if (gop < final_gops) return whole.frames[gop];
    if (whole.status.ok()) return 0u;
    return std::nullopt;
  };
  // Whether `got` may answer for `gop`, `stopped` telling whether an answer
  // before was already nothing.
  auto allowed = [&](size_t gop, const std::optional<uint32_t>& got, bool stopped) {
    if (got == expected(gop)) return !(got && stopped);
    return read_error && !got;
  };

  bench.fs.read_calls = 0;
  FrameCounter walk(bench.reader);
  (void)walk.open(kVideo);
  bool stopped = false;
  for (size_t gop = 0; gop <= gops + 1; ++gop) {
    std::optional<uint32_t> got = walk.frames_of(static_cast<int64_t>(gop));
    ASSERT_TRUE(allowed(gop, got, stopped))
        << "GOP " << gop << " of " << gops << ": " << ::testing::PrintToString(got)
        << ", the whole count " << ::testing::PrintToString(expected(gop));
    stopped = stopped || !got;
    if (got && gop < gops) {
      ASSERT_EQ(first(walk.frames(), gop + 1), first(whole.frames, gop + 1)) << "GOP " << gop;
    }
  }
  ASSERT_EQ(describe(walk.finish()), describe(whole.status));
  ASSERT_EQ(walk.frames(), whole.frames);

  for (size_t stop = 0; stop < gops; ++stop) {
    bench.fs.read_calls = 0;
    FrameCounter counter(bench.reader);
    (void)counter.open(kVideo);
    std::optional<uint32_t> got = counter.frames_of(static_cast<int64_t>(stop));
    ASSERT_TRUE(allowed(stop, got, false))
        << "GOP " << stop << ": " << ::testing::PrintToString(got);
    ASSERT_EQ(describe(counter.finish()), describe(whole.status)) << "stopped at GOP " << stop;
    ASSERT_EQ(counter.frames(), whole.frames) << "stopped at GOP " << stop;
  }
}

TEST(FrameCounter, StoppedAtEveryGopGivesTheWholeCountOnTheTables) {
  CountBenches benches;
  for (size_t chunk : {size_t{1}, size_t{3}, kSmallChunk, kChunkSize}) {
    for (const CountCase& c : kCountCases) {
      SCOPED_TRACE(c.edge + ", chunk " + std::to_string(chunk));
      ASSERT_NO_FATAL_FAILURE(
          expect_cursor_gives_the_count(benches.with_chunk(chunk), c.stream, {}));
    }
    for (const UserDataCase& c : kUserDataCases) {
      SCOPED_TRACE("user data " + c.edge + ", chunk " + std::to_string(chunk));
      ASSERT_NO_FATAL_FAILURE(
          expect_cursor_gives_the_count(benches.with_chunk(chunk), c.stream, {}));
    }
  }
}

// Random streams: start codes a few bytes apart, cut extensions, user data
// now and then, chunk edges anywhere, and now and then a read error on a
// later chunk.
TEST(FrameCounter, StoppedAtEveryGopGivesTheWholeCountOnRandomStreams) {
  const uint64_t seed = announce_seed();
  const size_t kChunks[] = {1, 2, 3, 4, 7, 16, 64, kChunkSize};
  CountBenches benches;
  constexpr int kStreams = 600;
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 41, i));
    StreamStyle style;
    style.end_code_weight = pick(rng, 0, 2) == 0 ? 0.3 : 0.0;
    style.user_data = pick(rng, 0, 3) == 0;
    style.max_gap = pick(rng, 0, 40);
    Bytes stream = random_stream(rng, pick(rng, 0, 400), style);
    size_t chunk = kChunks[pick(rng, 0, std::size(kChunks) - 1)];
    FaultPlan faults;
    if (chunk < 64 && pick(rng, 0, 4) == 0) {
      faults.fail_read_call = static_cast<int>(pick(rng, 1, 40));
    }
    SCOPED_TRACE("chunk " + std::to_string(chunk) + ", failing read " +
                 std::to_string(faults.fail_read_call));
    ASSERT_NO_FATAL_FAILURE(
        expect_cursor_gives_the_count(benches.with_chunk(chunk), stream, faults));
  }
}

}  // namespace
}  // namespace tamrix::testing
