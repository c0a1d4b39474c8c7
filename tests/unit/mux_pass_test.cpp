// Caption mux pass: every input byte copied once and in order, each GOP's
// record directly ahead of its first picture start code, the end code and the
// end of the input; the long GOPs it notes; failures that leave the output
// name as it was, with the words the driver makes of them; and the count
// running just ahead of the copy, which must come to the same output.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
#include "mpeg/container.h"
#include "tamrix/messages.h"
#include "support/memory_files.h"
#include "support/pass_status_text.h"
#include "support/random_stream.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

const MuxFiles kNames{"in.m2v", "cap.bin", "out.m2v"};

// A status as one line, so that a mismatch shows every field.
using GopNotes = std::vector<std::pair<int64_t, uint32_t>>;  // (GOP, frames)

GopNotes notes_of(const std::vector<LongGop>& long_gops) {
  GopNotes notes;
  for (const LongGop& g : long_gops) notes.emplace_back(g.gop, g.frames);
  return notes;
}

// The frame counts of `video` in `files`, from a count that must succeed.
std::vector<uint32_t> frames_counted(MemoryFileSystem& files, const std::string& video) {
  BitReader reader(files);
  FrameCounts counts = count_frames(reader, video);
  EXPECT_TRUE(counts.status.ok()) << describe(counts.status);
  return counts.frames;
}

// The 0x1F record: filler first, cut after its 16th filler.
Bytes record_1f() {
  std::string elements;
  for (int i = 0; i < 15; ++i) elements += "FD";
  return rec(0x1F, elements + "F", 0);
}

// A record for a GOP of one picture, carrying caption pair n.
Bytes one_pair(int n) { return rec(0x82, "DF", n); }

StreamBuilder gap_bytes(StreamBuilder s, int gap) {
  for (int i = 0; i < gap; ++i) s.bytes({static_cast<uint8_t>(0x11 * (i + 1))});
  return s;
}

struct MuxCase {
  std::string edge;
  Bytes in;
  std::vector<uint32_t> counts;     // frame counts (CountedLayouts)
  std::vector<uint8_t> attributes;  // an analysis of GOPs 0 to the last entry, when not empty
  Bytes out;
  int64_t gops;  // GOP start codes copied
};

std::ostream& operator<<(std::ostream& os, const MuxCase& c) { return os << c.edge; }

MuxCase gop_code_after_gap(int gap) {
  return {"GopCode" + std::to_string(gap) + "BytesAfterPictureCodeIsFound",
          gap_bytes(StreamBuilder().gop().code(kPictureStartCode), gap).gop().picture()
              .bytes({0x5A}),
          {1, 1},
          {},
          gap_bytes(StreamBuilder().gop().bytes(one_pair(0)).code(kPictureStartCode), gap)
              .gop().bytes(one_pair(1)).picture().bytes({0x5A}),
          2};
}

MuxCase k_bytes_left(int k) {
  StreamBuilder tail;
  for (int i = 0; i < k; ++i) tail.bytes({static_cast<uint8_t>(0x11 * (i + 1))});
  Bytes in = StreamBuilder().gop().picture().code(kSequenceEndCode).bytes(tail.build());
  Bytes out = StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode)
                  .bytes(tail.build()).fill(5 - k, 0x00);
  return {"EndsWith" + std::to_string(k) + "BytesLeftForAWord", in, {1}, {}, out, 1};
}

const MuxCase kMuxCases[] = {
    // How the input ends.
    {"LastByteReadByByteCopyEndsExactly",
     StreamBuilder().gop().picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     1},
    {"LastWordReadWholeIsAStartCode",
     StreamBuilder().gop().code(kPictureStartCode).code(kSequenceEndCode),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).code(kPictureStartCode).code(kSequenceEndCode),
     1},
    {"LastWordReadWholeIsNoStartCodeGetsOneZero",
     StreamBuilder().gop().picture(),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().fill(1, 0x00),
     1},
    k_bytes_left(1),
    k_bytes_left(2),
    k_bytes_left(3),
    {"ThreeBytesLeftCompletingAPictureCodeGetARecord",
     StreamBuilder().code(kGopStartCode).bytes({0x00, 0x00, 0x01}),
     {1}, {},
     StreamBuilder().code(kGopStartCode).bytes(one_pair(0)).code(kPictureStartCode),
     1},
    {"EndCodeIsTheLastThingWritten",
     StreamBuilder().gop().picture().end_code().gop().picture(),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().end_code(),
     1},
    {"StreamEndingWithAStartCodeCopiedExactly",
     StreamBuilder().gop().picture().code(kSequenceEndCode),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode),
     1},
    {"PictureCodeCompletedByLastByteIsNotClassified",
     StreamBuilder().gop().code(kPictureStartCode),
     {1}, {},
     StreamBuilder().gop().code(kPictureStartCode),
     1},
    // Where records go.
    {"NoGopsOutputEqualsInput",
     StreamBuilder().pictures(2).bytes({0x5A}),
     {1}, {},
     StreamBuilder().pictures(2).bytes({0x5A}),
     0},
    {"PicturesBeforeFirstGopGetNoRecord",
     StreamBuilder().picture().gop().picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().picture().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     1},
    {"TwoGopsBeforeAPictureUseTheLaterEntry",
     StreamBuilder().gop().gop().picture().bytes({0x5A}),
     {3, 1}, {},
     StreamBuilder().gop().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     2},
    {"GopWithoutPictureBeforeEndCodeGetsNoRecord",
     StreamBuilder().gop().picture().gop().end_code(),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().gop().end_code(),
     2},
    {"GopWithoutPictureBeforeEndOfInputGetsNoRecord",
     StreamBuilder().gop().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().bytes({0x5A}),
     1},
    {"PairCountZeroGivesNoRecordForAnyPictureOfItsGop",
     StreamBuilder().gop().pictures(2).gop().picture().bytes({0x5A}),
     {0, 1}, {},
     StreamBuilder().gop().pictures(2).gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     2},
    {"OnlyTheFirstPictureOfAGopGetsARecord",
     StreamBuilder().gop().pictures(3).bytes({0x5A}),
     {3}, {},
     StreamBuilder().gop().bytes(rec(0x86, "DFDFDF", 0)).pictures(3).bytes({0x5A}),
     1},
    {"SequenceEndCodeCopiedAndCopyingGoesOn",
     StreamBuilder().gop().picture().code(kSequenceEndCode).gop().picture().bytes({0x5A}),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode).gop()
         .bytes(one_pair(1)).picture().bytes({0x5A}),
     2},
    {"ZeroBytesAheadOfPictureStayAheadOfRecord",
     StreamBuilder().gop().fill(3, 0x00).picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().fill(3, 0x00).bytes(one_pair(0)).picture().bytes({0x5A}),
     1},
    gop_code_after_gap(1),
    gop_code_after_gap(2),
    gop_code_after_gap(3),
    {"StartCodesBackToBack",
     StreamBuilder().code(kGopStartCode).code(kPictureStartCode).code(kPictureStartCode)
         .bytes({0x5A}),
     {2}, {},
     StreamBuilder().code(kGopStartCode).bytes(rec(0x84, "DFDF", 0)).code(kPictureStartCode)
         .code(kPictureStartCode).bytes({0x5A}).fill(4, 0x00),
     1},
    // Attribute table.
    {"AttributesFirstGopUsesEntryZero",
     StreamBuilder().gop().picture().gop().picture().gop().picture().bytes({0x5A}),
     {}, {0x83, 0x00, 0x03},
     StreamBuilder().gop().bytes(rec(0x83, "DFD", 0)).picture().gop().picture().gop()
         .bytes(rec(0x03, "FDF", 2)).picture().bytes({0x5A}),
     3},
    {"FillerFirstCutRecordFromTheAnalysis",
     StreamBuilder().gop().picture().bytes({0x5A}),
     {}, {0x1F},
     StreamBuilder().gop().bytes(record_1f()).picture().bytes({0x5A}),
     1},
    // The frame count has refused user data before the mux would see it.
    {"UserDataWithFrameCountsIsCopied",
     StreamBuilder().gop().code(kUserDataStartCode).bytes({1, 2, 3, 4}).picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().code(kUserDataStartCode).bytes({1, 2, 3, 4}).bytes(one_pair(0))
         .picture().bytes({0x5A}),
     1},
};

class MuxPassTest : public ::testing::TestWithParam<MuxCase> {};

TEST_P(MuxPassTest, CopiesWithRecords) {
  const MuxCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.m2v"] = c.in;
  fs.files["cap.bin"] = caption_file(20);
  CountedLayouts counted(c.counts);
  const GopAttributes attributes{static_cast<int64_t>(c.attributes.size()) - 1, c.attributes};
  AnalysedLayouts analysed(attributes);
  GopLayouts& layouts = c.attributes.empty() ? static_cast<GopLayouts&>(counted) : analysed;
  BitReader reader(fs);
  MuxResult result = mux_captions(reader, layouts, fs, kNames);
  ASSERT_EQ(describe(result.status), "ok");
  EXPECT_FALSE(result.layouts_failed);
  EXPECT_EQ(fs.files["out.m2v"], c.out);
  EXPECT_EQ(result.gops, c.gops);
  EXPECT_TRUE(result.long_gops.empty());
  EXPECT_EQ(fs.open_outputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MuxPassTest, ::testing::ValuesIn(kMuxCases),
                         [](const auto& info) { return info.param.edge; });

// With a GOP analysis nothing else has looked at the stream: user data in it
// (an already captioned stream) is refused wherever it stands, and no output
// appears.
TEST(MuxPass, RefusesUserDataWhenTakingAnAnalysis) {
  const Bytes kStreams[] = {
      StreamBuilder().gop().caption_record(0x9E).picture().bytes({0x5A}),
      StreamBuilder().code(kUserDataStartCode).bytes({1, 2, 3, 4}).gop().picture(),
      StreamBuilder().gop().picture().fill(kChunkSize, 0x5A).code(kUserDataStartCode)
          .bytes({1, 2, 3, 4}),
  };
  const GopAttributes attributes{0, {0x1F}};
  for (const Bytes& stream : kStreams) {
    MemoryFileSystem fs;
    fs.files["in.m2v"] = stream;
    fs.files["cap.bin"] = caption_file(4);
    AnalysedLayouts layouts(attributes);
    BitReader reader(fs);
    MuxResult result = mux_captions(reader, layouts, fs, kNames);
    EXPECT_EQ(describe(result.status),
              describe(PassStatus::refused(Refusal::kUserData, FileRole::kVideo, "in.m2v")));
    EXPECT_EQ(fs.files.count("out.m2v"), 0u);
    EXPECT_EQ(fs.open_outputs, 0);
  }
}

class ChunkSeamTest : public ::testing::TestWithParam<size_t> {};

TEST_P(ChunkSeamTest, GopCodeAcrossTheChunkSeamGetsItsRecord) {
  // The second GOP start code begins `before` bytes ahead of the end of the
  // first input chunk; the output also spans several blocks.
  const size_t before = GetParam();
  const size_t head = StreamBuilder().gop().picture().size();
  const size_t filler = kChunkSize - head - before;
  StreamBuilder in, out;
  in.gop().picture().fill(filler, 0x5A).gop().picture().fill(kBlockSize + 1, 0x5A);
  out.gop().bytes(one_pair(0)).picture().fill(filler, 0x5A).gop().bytes(one_pair(1))
      .picture().fill(kBlockSize + 1, 0x5A);
  MemoryFileSystem fs;
  fs.files["in.m2v"] = in;
  fs.files["cap.bin"] = caption_file(4);
  const std::vector<uint32_t> frames = {1, 1};
  CountedLayouts layouts(frames);
  BitReader reader(fs);
  MuxResult result = mux_captions(reader, layouts, fs, kNames);
  ASSERT_EQ(describe(result.status), "ok");
  EXPECT_TRUE(fs.files["out.m2v"] == out.build());  // no dump of megabytes on failure
  EXPECT_EQ(result.gops, 2);
}

INSTANTIATE_TEST_SUITE_P(BytesBeforeSeam, ChunkSeamTest, ::testing::Values(1, 2, 3, 4, 8));

// --- Failures: the output name keeps what it had ---

// Logs the names opened and makes the reads of one file fail from a given
// read call on.
class WatchedFiles final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::vector<std::string> opened;
  std::string failing_name;
  int fail_from_call = 0;

  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    opened.push_back("r:" + name);
    std::unique_ptr<InputFile> file = ForwardingFileSystem::open_for_reading(name);
    if (!file || name != failing_name) return file;
    return std::make_unique<FailingInput>(std::move(file), fail_from_call);
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    opened.push_back("w:" + name);
    return ForwardingFileSystem::open_for_writing(name);
  }

 private:
  class FailingInput final : public InputFile {
   public:
    FailingInput(std::unique_ptr<InputFile> inner, int fail_from)
        : inner_(std::move(inner)), fail_from_(fail_from) {}
    ptrdiff_t read(uint8_t* buffer, size_t n) override {
      if (calls_++ >= fail_from_) return -1;
      return inner_->read(buffer, n);
    }

   private:
    std::unique_ptr<InputFile> inner_;
    int fail_from_;
    int calls_ = 0;
  };
};

const Bytes kOldOutput = bytes_of("the output of an earlier run");

struct FailureBench {
  FailureBench() {
    fs.files["in.m2v"] = StreamBuilder().gop().picture().fill(kChunkSize, 0x5A);
    fs.files["cap.bin"] = caption_file(4);
    fs.files["out.m2v"] = kOldOutput;
  }
  MuxResult mux() { return mux_captions(reader, layouts, files, kNames); }
  MemoryFileSystem fs;
  WatchedFiles files{fs};
  BitReader reader{files};
  std::vector<uint32_t> frames = {1};
  CountedLayouts layouts{frames};
};

PassStatus file_fault(FileRole role, Fault fault, const std::string& name) {
  return PassStatus(role, Status(fault, name));
}

TEST(MuxFailure, OutputThatCannotBeOpenedStopsBeforeTheCaptionFile) {
  FailureBench b;
  b.fs.uncreatable.insert("out.m2v");
  EXPECT_EQ(describe(b.mux().status),
            describe(file_fault(FileRole::kOutput, Fault::kCannotCreate, "out.m2v")));
  EXPECT_EQ(b.files.opened, (std::vector<std::string>{"r:in.m2v", "w:out.m2v"}));
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
  EXPECT_EQ(b.fs.write_calls, 0);
}

// Each failure once the output is open: which file failed and how, the
// earlier output untouched and no output left open.
struct FailureCase {
  const char* edge;
  void (*arrange)(FailureBench&);
  PassStatus outcome;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.edge; }

const FailureCase kFailureCases[] = {
    {"MissingCaptionFile", [](FailureBench& b) { b.fs.files.erase("cap.bin"); },
     file_fault(FileRole::kCaptions, Fault::kCannotOpen, "cap.bin")},
    {"WriteError", [](FailureBench& b) { b.fs.faults.fail_write_call = 0; },
     file_fault(FileRole::kOutput, Fault::kWriteError, "out.m2v")},
    {"FailedClose", [](FailureBench& b) { b.fs.faults.fail_commit = true; },
     file_fault(FileRole::kOutput, Fault::kCommitError, "out.m2v")},
    {"VideoReadErrorMidFile",
     [](FailureBench& b) {
       b.files.failing_name = "in.m2v";
       b.files.fail_from_call = 1;  // the first chunk comes, the second does not
     },
     file_fault(FileRole::kVideo, Fault::kReadError, "in.m2v")},
    {"CaptionReadError", [](FailureBench& b) { b.files.failing_name = "cap.bin"; },
     file_fault(FileRole::kCaptions, Fault::kReadError, "cap.bin")},
};

class MuxFailureKeepsTheOldOutput : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MuxFailureKeepsTheOldOutput, AndSaysWhichFileFailed) {
  FailureBench b;
  GetParam().arrange(b);
  EXPECT_EQ(describe(b.mux().status), describe(GetParam().outcome));
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
  EXPECT_EQ(b.fs.open_outputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxFailureKeepsTheOldOutput, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.edge); });

TEST(MuxFailure, MissingCaptionFileCreatesNoOutput) {
  FailureBench b;
  b.fs.files.erase("cap.bin");
  b.fs.files.erase("out.m2v");
  EXPECT_FALSE(b.mux().status.ok());
  EXPECT_EQ(b.fs.files.count("out.m2v"), 0u);
  EXPECT_EQ(b.fs.open_outputs, 0);
}

// A video the mux does not copy: nothing else is opened.
const FailureCase kUncopiedVideos[] = {
    {"MissingVideo", [](FailureBench& b) { b.fs.files.erase("in.m2v"); },
     file_fault(FileRole::kVideo, Fault::kCannotOpen, "in.m2v")},
    {"EmptyVideo", [](FailureBench& b) { b.fs.files["in.m2v"] = {}; },
     file_fault(FileRole::kVideo, Fault::kNothingToRead, "in.m2v")},
    {"ProgramStream",
     [](FailureBench& b) {
       b.fs.files["in.m2v"] = StreamBuilder().code(kPackStartCode).gop().picture();
     },
     PassStatus::refused(Refusal::kProgramStream, FileRole::kVideo, "in.m2v")},
};

class MuxOfUncopiedVideo : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MuxOfUncopiedVideo, OpensNothingElse) {
  FailureBench b;
  GetParam().arrange(b);
  EXPECT_EQ(describe(b.mux().status), describe(GetParam().outcome));
  EXPECT_EQ(b.files.opened, std::vector<std::string>{"r:in.m2v"});
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxOfUncopiedVideo, ::testing::ValuesIn(kUncopiedVideos),
                         [](const auto& info) { return std::string(info.param.edge); });

// --- Long GOPs: noted in stream order, for the driver to warn of ---

struct LongGopCase {
  std::string edge;
  Bytes video;
  GopNotes notes;
};

std::ostream& operator<<(std::ostream& os, const LongGopCase& c) { return os << c.edge; }

const LongGopCase kLongGopCases[] = {
    {"NamesTheGopAndItsFrames",
     StreamBuilder().gop().picture().gop().pictures(2).gop().pictures(65).bytes({0x5A}),
     {{2, 65}}},
    {"EveryLongGopInStreamOrder",
     StreamBuilder().gop().pictures(70).gop().picture().gop().pictures(64).bytes({0x5A}),
     {{0, 70}, {2, 64}}},
    {"SixtyThreeFramesAreNotLong", StreamBuilder().gop().pictures(63).bytes({0x5A}), {}},
    // Frames, not pictures: 44 pictures in 3:2 pulldown show 55 frames, and
    // 52 show 65.
    {"PulldownFramesCount",
     StreamBuilder().gop().pulldown_pictures(44).gop().pulldown_pictures(52).bytes({0x5A}),
     {{1, 65}}},
    // A note comes with a record: a GOP the copy gives none gets none.
    {"LongGopCutOffByTheEndCode",
     StreamBuilder().gop().picture().end_code().gop().pictures(70), {}},
};

class LongGopNotesTest : public ::testing::TestWithParam<LongGopCase> {};

TEST_P(LongGopNotesTest, ComeWithTheirRecords) {
  const LongGopCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.m2v"] = c.video;
  fs.files["cap.bin"] = caption_file(200);
  const std::vector<uint32_t> frames = frames_counted(fs, "in.m2v");
  CountedLayouts layouts(frames);
  BitReader reader(fs);
  MuxResult result = mux_captions(reader, layouts, fs, kNames);
  ASSERT_EQ(describe(result.status), "ok");
  EXPECT_EQ(notes_of(result.long_gops), c.notes);
  EXPECT_TRUE(result.failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, LongGopNotesTest, ::testing::ValuesIn(kLongGopCases),
                         [](const auto& info) { return info.param.edge; });

// --- The words of a mux, as the driver prints them: in the order the
// notes and the failure arose ---

const std::string kLongGop0 = "Warning: GOP 0 has 70 frames; its record holds 63 caption pairs.\n";
const std::string kWriteFailure = "Error writing to output file.";

struct WordsCase {
  std::string edge;
  Bytes video;
  void (*arrange)(FailureBench&);
  std::string words;
};

std::ostream& operator<<(std::ostream& os, const WordsCase& c) { return os << c.edge; }

const WordsCase kWordsCases[] = {
    {"NoGopHeaderWarnsThatNoCaptionWasInserted", StreamBuilder().pictures(2).bytes({0x5A}),
     [](FailureBench&) {}, "Warning: no GOP header in in.m2v, so no caption was inserted.\n"},
    // The first block goes out in the filler after GOP 0's record: the copy
    // stops there, before GOP 1 and its note.
    {"LongGopNotedAheadOfALaterWriteError",
     StreamBuilder().gop().pictures(70).fill(kBlockSize, 0x5A).gop().pictures(64),
     [](FailureBench& b) { b.fs.faults.fail_write_call = 0; }, kLongGop0 + kWriteFailure},
    // GOP 0's record itself reaches the end of the first block.
    {"WriteErrorInsideTheLongGopsRecordComesFirst",
     StreamBuilder().gop().fill(kBlockSize - 100, 0x5A).pictures(70),
     [](FailureBench& b) { b.fs.faults.fail_write_call = 0; }, kWriteFailure + kLongGop0},
    // The caption file reads 4096 bytes at a time; its second read fails
    // while GOP 1's record draws pairs 2046 on, after GOP 0's 2000.
    {"CaptionReadErrorBetweenTwoNotes",
     StreamBuilder().gop().pictures(2000).gop().pictures(70).bytes({0x5A}),
     [](FailureBench& b) {
       b.fs.files["cap.bin"] = caption_file(3000);
       b.files.failing_name = "cap.bin";
       b.files.fail_from_call = 1;
     },
     "Warning: GOP 0 has 2000 frames; its record holds 63 caption pairs.\n"
     "Unable to read from file cap.bin.\n"
     "Warning: GOP 1 has 70 frames; its record holds 63 caption pairs.\n"},
    // Failing at once, the caption file stops the copy before any record.
    {"CaptionReadErrorAtTheHeaderStopsBeforeAnyNote",
     StreamBuilder().gop().pictures(70).bytes({0x5A}),
     [](FailureBench& b) { b.files.failing_name = "cap.bin"; },
     "Unable to read from file cap.bin.\n"},
    // The copy stops at the slice code behind the first word, as it does at
    // any start code once a file has failed: the chunk refill that would
    // fail too is never read.
    {"CaptionReadErrorAtTheHeaderStopsTheCopyAtASliceCode",
     StreamBuilder()
         .bytes({0x5A, 0x5A, 0x5A, 0x5A, 0x00, 0x00, 0x01, 0x01})
         .fill(kChunkSize, 0x5A)
         .gop()
         .pictures(2),
     [](FailureBench& b) {
       b.files.failing_name = "cap.bin";
       b.fs.faults.fail_read_call = b.fs.read_calls + 1;  // the video's second chunk
     },
     "Unable to read from file cap.bin.\n"},
    // The first block fails as the filler after GOP 0's record fills it;
    // the copy stops at the slice code behind, as at any start code once a
    // file has failed, so the chunk refill that would fail too is never read.
    {"WriteErrorStopsTheCopyAtTheNextSliceCode",
     StreamBuilder()
         .gop()
         .picture()
         .fill(2 * kBlockSize, 0x5A)
         .bytes({0x00, 0x00, 0x01, 0x01})
         .fill(kChunkSize, 0x5A)
         .gop()
         .pictures(2),
     [](FailureBench& b) {
       b.fs.faults.fail_write_call = 0;
       b.files.failing_name = "in.m2v";
       b.files.fail_from_call = 1;  // its second chunk
     },
     kWriteFailure},
};

class MuxWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(MuxWordsTest, KeepTheOrderInWhichThingsArose) {
  const WordsCase& c = GetParam();
  FailureBench b;
  b.fs.files["in.m2v"] = c.video;
  b.frames = frames_counted(b.fs, "in.m2v");
  c.arrange(b);
  MemoryConsole console;
  print_mux_result(console, b.mux(), "in.m2v");
  EXPECT_EQ(console.out, c.words);
  EXPECT_EQ(console.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MuxWordsTest, ::testing::ValuesIn(kWordsCases),
                         [](const auto& info) { return info.param.edge; });

// --- The count just ahead of the copy against the count made before ---

// What a run of the passes left: the count's outcome, the mux's result (if
// it ran) and the output, if one was put in place.
struct PassesRun {
  PassStatus count;
  bool muxed = false;
  MuxResult mux;
  std::optional<Bytes> output;
};

void load(MemoryFileSystem& fs, const Bytes& video, const Bytes& captions) {
  fs.files["in.m2v"] = video;
  fs.files["cap.bin"] = captions;
}

std::optional<Bytes> output_of(const MemoryFileSystem& fs) {
  auto it = fs.files.find("out.m2v");
  if (it == fs.files.end()) return std::nullopt;
  return it->second;
}

// The count, then the mux over its frame counts (as the driver runs them
// when the video cannot be read twice at once).
PassesRun count_then_mux(const Bytes& video, const Bytes& captions, size_t count_chunk,
                         size_t mux_chunk) {
  MemoryFileSystem fs;
  load(fs, video, captions);
  PassesRun run;
  BitReader count_reader(fs, count_chunk);
  FrameCounts counts = count_frames(count_reader, "in.m2v");
  run.count = counts.status;
  if (!run.count.ok()) return run;
  CountedLayouts layouts(counts.frames);
  BitReader reader(fs, mux_chunk);
  run.muxed = true;
  run.mux = mux_captions(reader, layouts, fs, kNames);
  run.output = output_of(fs);
  return run;
}

// The mux with the count running just ahead of it on a second reader.
PassesRun count_ahead_of_mux(const Bytes& video, const Bytes& captions, size_t count_chunk,
                             size_t mux_chunk) {
  MemoryFileSystem fs;
  load(fs, video, captions);
  PassesRun run;
  BitReader count_reader(fs, count_chunk);
  FrameCounter counter(count_reader);
  run.count = counter.open("in.m2v");
  if (!run.count.ok()) return run;
  CountAheadLayouts layouts(counter);
  BitReader reader(fs, mux_chunk);
  run.muxed = true;
  run.mux = mux_captions(reader, layouts, fs, kNames);
  run.count = counter.finish();
  run.output = output_of(fs);
  return run;
}

void expect_same_run(const Bytes& video, const Bytes& captions, size_t count_chunk,
                     size_t mux_chunk) {
  const PassesRun before = count_then_mux(video, captions, count_chunk, mux_chunk);
  const PassesRun ahead = count_ahead_of_mux(video, captions, count_chunk, mux_chunk);
  ASSERT_EQ(describe(ahead.count), describe(before.count));
  if (!before.count.ok()) {
    // A count refused on the way has had the copy run ahead of it, but the
    // count's outcome is the run's and the copy is not kept. The copy may
    // have stopped on its own first: a reader of chunks too small to tell a
    // program stream lets the count through, and the mux, reading more,
    // refuses the stream.
    EXPECT_EQ(ahead.output, std::nullopt);
    EXPECT_EQ(ahead.muxed, before.count.refusal() == Refusal::kUserData);
    if (ahead.muxed) {
      EXPECT_TRUE(ahead.mux.layouts_failed || !ahead.mux.status.ok());
    }
    return;
  }
  ASSERT_EQ(describe(ahead.mux.status), describe(before.mux.status));
  ASSERT_FALSE(ahead.mux.layouts_failed);
  ASSERT_EQ(ahead.output.has_value(), ahead.mux.status.ok());
  ASSERT_TRUE(ahead.output == before.output) << "outputs differ";
  EXPECT_EQ(notes_of(ahead.mux.long_gops), notes_of(before.mux.long_gops));
  EXPECT_EQ(ahead.mux.gops, before.mux.gops);
}

struct AheadCase {
  std::string edge;
  Bytes video;
};

std::ostream& operator<<(std::ostream& os, const AheadCase& c) { return os << c.edge; }

const AheadCase kAheadCases[] = {
    {"GopsOfPictures", StreamBuilder().gop().pictures(15).gop().pictures(12).gop().pictures(15)},
    {"LongGops", StreamBuilder().gop().pictures(70).gop().picture().gop().pictures(300)},
    {"PulldownCarriesAFieldAcrossGops",
     StreamBuilder().gop().pulldown_pictures(15).gop().pulldown_pictures(15, true)
         .gop().pulldown_pictures(15)},
    {"FieldPictures", StreamBuilder().gop().field_pictures(5).gop().field_pictures(3)},
    {"GopsWithoutPictures", StreamBuilder().gop().gop().picture().gop().gop()},
    // The count passes over a GOP start code a byte behind a picture's; the
    // copy sees it and asks for a GOP the count does not have.
    {"GopTheCountPassesOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 1).gop().picture().gop().picture()},
    {"EndCodeStopsBoth", StreamBuilder().gop().pictures(2).end_code().gop().pictures(4)},
    {"GopCodeAsLastFourBytes", StreamBuilder().gop().picture().code(kGopStartCode)},
    {"NoGop", StreamBuilder().pictures(3)},
    // Refused by the count: the copy ahead of it keeps nothing.
    {"UserDataInALaterGop",
     StreamBuilder().gop().pictures(2).gop().caption_record(0x82).picture().gop().picture()},
    {"UserDataAfterTheLastRecord", StreamBuilder().gop().pictures(2).caption_record(0x82)},
    {"ProgramStream", StreamBuilder().code(kPackStartCode).gop().picture()},
    {"Empty", Bytes{}},
};

class MuxCountingAheadTest : public ::testing::TestWithParam<AheadCase> {};

TEST_P(MuxCountingAheadTest, MuxesAsTheCountMadeBefore) {
  for (size_t count_chunk : {size_t{1}, size_t{5}, kChunkSize}) {
    for (size_t mux_chunk : {size_t{3}, kChunkSize}) {
      SCOPED_TRACE("chunks " + std::to_string(count_chunk) + " and " + std::to_string(mux_chunk));
      ASSERT_NO_FATAL_FAILURE(
          expect_same_run(GetParam().video, caption_file(400), count_chunk, mux_chunk));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MuxCountingAheadTest, ::testing::ValuesIn(kAheadCases),
                         [](const auto& info) { return info.param.edge; });

TEST(MuxCountingAhead, MuxesAsTheCountMadeBeforeOnRandomStreams) {
  const uint64_t seed = announce_seed();
  const size_t kChunks[] = {1, 2, 3, 7, 16, 64, 4096};
  constexpr int kStreams = 400;
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 51, i));
    StreamStyle style;
    style.end_code_weight = pick(rng, 0, 2) == 0 ? 0.3 : 0.0;
    style.user_data = pick(rng, 0, 3) == 0;
    style.max_gap = pick(rng, 0, 40);
    const Bytes video = random_stream(rng, pick(rng, 0, 600), style);
    const Bytes captions = dense_bytes(rng, pick(rng, 0, 300), 20, 20);
    const size_t count_chunk = kChunks[pick(rng, 0, std::size(kChunks) - 1)];
    const size_t mux_chunk = kChunks[pick(rng, 0, std::size(kChunks) - 1)];
    SCOPED_TRACE("chunks " + std::to_string(count_chunk) + " and " + std::to_string(mux_chunk));
    ASSERT_NO_FATAL_FAILURE(expect_same_run(video, captions, count_chunk, mux_chunk));
  }
}

}  // namespace
}  // namespace tamrix::testing
