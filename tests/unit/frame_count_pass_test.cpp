// Frame-count pass: pictures per GOP, the scan's blind spots, and the
// refusal of streams that already carry user data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captions/frame_count_pass.h"
#include "tamrix/command_line.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

const std::string kUserDataMessage = "Please remove all user data from input MPEG before running\n";

struct CountCase {
  std::string edge;
  Bytes stream;
  std::vector<uint32_t> counts;  // entries 0 to the last GOP
  int64_t last_gop;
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
     {15, 12, 15},
     2},
    {"NoGopStartCode", StreamBuilder().pictures(3), {}, -1},
    {"EmptyOfStartCodes", StreamBuilder().fill(10, 0x55), {}, -1},
    {"PicturesBeforeFirstGopCountNowhere", StreamBuilder().pictures(2).gop().pictures(3), {3}, 0},
    {"TwoGopCodesInARow", StreamBuilder().gop().gop().picture(), {0, 1}, 1},
    {"GopOf256PicturesDoesNotWrap", StreamBuilder().gop().pictures(256), {256}, 0},
    {"GopOf300PicturesDoesNotWrap", StreamBuilder().gop().pictures(300).gop().picture(),
     {300, 1},
     1},
    {"EndCodeStopsTheScan",
     StreamBuilder().gop().pictures(2).end_code().gop().pictures(4),
     {2},
     0},
    {"SequenceEndCodeDoesNotStop",
     StreamBuilder().gop().picture().code(kSequenceEndCode).gop().pictures(2),
     {1, 2},
     1},
    {"GopCodeAsLastFourBytesOpensAGop",
     StreamBuilder().gop().picture().code(kGopStartCode),
     {1, 0},
     1},
    {"PictureCodeAsLastFourBytesCounts",
     StreamBuilder().gop().picture().code(kPictureStartCode),
     {2},
     0},
    {"StartCodesBackToBackAreAllSeen",
     StreamBuilder().code(kGopStartCode).code(kPictureStartCode).code(kPictureStartCode),
     {2},
     0},
    {"PictureOneByteBehindGopCodePassedOver",
     gap_bytes(StreamBuilder().code(kGopStartCode), 1).picture().picture(),
     {1},
     0},
    {"GopOneByteBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 1).gop().picture(),
     {2},
     0},
    {"GopTwoBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 2).gop().picture(),
     {2},
     0},
    {"GopThreeBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 3).gop().picture(),
     {2},
     0},
    {"UserDataBehindEndCodeNotSeen",
     StreamBuilder().gop().picture().end_code().caption_record(0x82),
     {1},
     0},
    // Displayed frames, not coded pictures: 30 fields in 12 pictures.
    {"PulldownGopsOf12PicturesShow15Frames",
     StreamBuilder().gop().pulldown_pictures(12).gop().pulldown_pictures(12),
     {15, 15},
     1},
    // 37 and 38 fields in turn: a frame split across two GOPs belongs to
    // the one where it begins, so no drift builds up.
    {"PulldownGopsOf15PicturesCarryTheOddField",
     StreamBuilder().gop().pulldown_pictures(15).gop().pulldown_pictures(15, true)
         .gop().pulldown_pictures(15).gop().pulldown_pictures(15, true),
     {19, 19, 18, 19},
     3},
    {"OddNumberOfFieldPictures",
     StreamBuilder().gop().field_pictures(5).gop().field_pictures(3),
     {3, 1},
     1},
    {"ProgressiveSequenceRepeatsWholeFrames",
     StreamBuilder().sequence_extension(true).gop().picture().picture_coding_extension(3, true, true)
         .gop().picture().picture_coding_extension(3, false, true)
         .gop().picture().picture_coding_extension(3, true, false),
     {3, 2, 1},
     2},
    {"GopOf50RepeatedFieldPicturesShows75Frames",
     repeated_field_pictures(StreamBuilder().gop(), 50).gop().picture(),
     {75, 1},
     1},
    {"ExtensionCutByTheEndShowsTwoFields",
     StreamBuilder().gop().field_pictures(1).picture().code(kExtensionStartCode).bytes({0x8F, 0xFF, 0xF1}),
     {2},
     0},
    {"SequenceExtensionChangesMidStream",
     StreamBuilder().sequence_extension(true).gop().picture().picture_coding_extension(3, false, true)
         .sequence_extension(false).gop().pulldown_pictures(2, true).picture()
         .picture_coding_extension(3, false, true),
     {2, 4},
     1},
    {"CodingExtensionNotRightBehindAPictureIsIgnored",
     StreamBuilder().gop().picture_coding_extension(1, true, false).picture()
         .picture().code(kSequenceEndCode).picture_coding_extension(1, true, false),
     {2},
     0},
    {"PicturesBeforeTheFirstGopShowNothing",
     StreamBuilder().pulldown_pictures(3, true).gop().pulldown_pictures(2, true),
     {3},
     0},
};

class FrameCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(FrameCountTest, CountsDisplayedFramesPerGop) {
  const CountCase& c = GetParam();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = c.stream;
  RunContext run(fs, console);
  ASSERT_TRUE(count_frames(run.reader, run.tables, run.console, "in.m2v"));
  EXPECT_EQ(run.tables.frame_counts, c.counts);
  EXPECT_EQ(run.tables.gop_index, c.last_gop);
  EXPECT_EQ(console.out, "");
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

TEST_P(UserDataRefusalTest, StopsThePass) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = GetParam().stream;
  RunContext run(fs, console);
  EXPECT_FALSE(count_frames(run.reader, run.tables, run.console, "in.m2v"));
  EXPECT_EQ(console.out, kUserDataMessage);
}

INSTANTIATE_TEST_SUITE_P(Table, UserDataRefusalTest, ::testing::ValuesIn(kUserDataCases),
                         [](const auto& info) { return info.param.edge; });

TEST(FrameCountPass, StartCodesAcrossTheChunkSeamAreCounted) {
  const size_t head = StreamBuilder().gop().picture().size();
  for (size_t before : {1, 2, 3, 4}) {
    SCOPED_TRACE(before);
    MemoryFileSystem fs;
    MemoryConsole console;
    fs.files["in.m2v"] =
        StreamBuilder().gop().picture().fill(kChunkSize - head - before, 0x5A).gop().picture()
            .code(kSequenceEndCode).picture();
    RunContext run(fs, console);
    ASSERT_TRUE(count_frames(run.reader, run.tables, run.console, "in.m2v"));
    EXPECT_EQ(run.tables.frame_counts, (std::vector<uint32_t>{1, 2}));
  }
}

TEST(FrameCountRun, UserDataEndsTheRunWithoutAnOutputFile) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = StreamBuilder().gop().caption_record(0x82).picture();
  fs.files["cap.bin"] = caption_file(2);
  RunContext run(fs, console);
  EXPECT_EQ(run_command_line({"in.m2v", "cap.bin"}, run), 1);
  EXPECT_EQ(console.out, "First pass: Count frames in each GOP...\n" + kUserDataMessage);
  EXPECT_EQ(fs.files.count("in_CC.m2v"), 0u);
  EXPECT_EQ(fs.open_outputs, 0);
  EXPECT_EQ(fs.write_calls, 0);
}

TEST(FrameCountRun, MissingOrEmptyVideoFails) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["empty.m2v"] = {};
  RunContext run(fs, console);
  EXPECT_FALSE(count_frames(run.reader, run.tables, run.console, "gone.m2v"));
  EXPECT_FALSE(count_frames(run.reader, run.tables, run.console, "empty.m2v"));
  EXPECT_EQ(console.out,
            "Unable to open file gone.m2v for reading.\nUnable to read from file empty.m2v.\n");
}

}  // namespace
}  // namespace tamrix::testing
