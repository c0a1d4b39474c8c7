// Caption mux pass: every input byte copied once and in order, each GOP's
// record directly ahead of its first picture start code, the end code and the
// end of the input; and failures that leave the output name as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captions/mux_pass.h"
#include "tamrix/run_context.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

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
  std::vector<uint32_t> counts;   // frame-count table (use_analysis false)
  std::vector<uint8_t> attributes;  // attribute table (use_analysis true when not empty)
  Bytes out;
  int64_t last_gop;
  std::string messages = "";  // what the pass prints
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
          1};
}

MuxCase k_bytes_left(int k) {
  StreamBuilder tail;
  for (int i = 0; i < k; ++i) tail.bytes({static_cast<uint8_t>(0x11 * (i + 1))});
  Bytes in = StreamBuilder().gop().picture().code(kSequenceEndCode).bytes(tail.build());
  Bytes out = StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode)
                  .bytes(tail.build()).fill(5 - k, 0x00);
  return {"EndsWith" + std::to_string(k) + "BytesLeftForAWord", in, {1}, {}, out, 0};
}

const MuxCase kMuxCases[] = {
    // How the input ends.
    {"LastByteReadByByteCopyEndsExactly",
     StreamBuilder().gop().picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     0},
    {"LastWordReadWholeIsAStartCode",
     StreamBuilder().gop().code(kPictureStartCode).code(kSequenceEndCode),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).code(kPictureStartCode).code(kSequenceEndCode),
     0},
    {"LastWordReadWholeIsNoStartCodeGetsOneZero",
     StreamBuilder().gop().picture(),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().fill(1, 0x00),
     0},
    k_bytes_left(1),
    k_bytes_left(2),
    k_bytes_left(3),
    {"ThreeBytesLeftCompletingAPictureCodeGetARecord",
     StreamBuilder().code(kGopStartCode).bytes({0x00, 0x00, 0x01}),
     {1}, {},
     StreamBuilder().code(kGopStartCode).bytes(one_pair(0)).code(kPictureStartCode),
     0},
    {"EndCodeIsTheLastThingWritten",
     StreamBuilder().gop().picture().end_code().gop().picture(),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().end_code(),
     0},
    {"StreamEndingWithAStartCodeCopiedExactly",
     StreamBuilder().gop().picture().code(kSequenceEndCode),
     {1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode),
     0},
    {"PictureCodeCompletedByLastByteIsNotClassified",
     StreamBuilder().gop().code(kPictureStartCode),
     {1}, {},
     StreamBuilder().gop().code(kPictureStartCode),
     0},
    // Where records go.
    {"NoGopsOutputEqualsInputWithAWarning",
     StreamBuilder().pictures(2).bytes({0x5A}),
     {1}, {},
     StreamBuilder().pictures(2).bytes({0x5A}),
     -1,
     "Warning: no GOP header in in.m2v, so no caption was inserted.\n"},
    {"PicturesBeforeFirstGopGetNoRecord",
     StreamBuilder().picture().gop().picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().picture().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     0},
    {"TwoGopsBeforeAPictureUseTheLaterEntry",
     StreamBuilder().gop().gop().picture().bytes({0x5A}),
     {3, 1}, {},
     StreamBuilder().gop().gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     1},
    {"GopWithoutPictureBeforeEndCodeGetsNoRecord",
     StreamBuilder().gop().picture().gop().end_code(),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().gop().end_code(),
     1},
    {"GopWithoutPictureBeforeEndOfInputGetsNoRecord",
     StreamBuilder().gop().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().bytes({0x5A}),
     0},
    {"PairCountZeroGivesNoRecordForAnyPictureOfItsGop",
     StreamBuilder().gop().pictures(2).gop().picture().bytes({0x5A}),
     {0, 1}, {},
     StreamBuilder().gop().pictures(2).gop().bytes(one_pair(0)).picture().bytes({0x5A}),
     1},
    {"OnlyTheFirstPictureOfAGopGetsARecord",
     StreamBuilder().gop().pictures(3).bytes({0x5A}),
     {3}, {},
     StreamBuilder().gop().bytes(rec(0x86, "DFDFDF", 0)).pictures(3).bytes({0x5A}),
     0},
    {"SequenceEndCodeCopiedAndCopyingGoesOn",
     StreamBuilder().gop().picture().code(kSequenceEndCode).gop().picture().bytes({0x5A}),
     {1, 1}, {},
     StreamBuilder().gop().bytes(one_pair(0)).picture().code(kSequenceEndCode).gop()
         .bytes(one_pair(1)).picture().bytes({0x5A}),
     1},
    {"ZeroBytesAheadOfPictureStayAheadOfRecord",
     StreamBuilder().gop().fill(3, 0x00).picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().fill(3, 0x00).bytes(one_pair(0)).picture().bytes({0x5A}),
     0},
    gop_code_after_gap(1),
    gop_code_after_gap(2),
    gop_code_after_gap(3),
    {"StartCodesBackToBack",
     StreamBuilder().code(kGopStartCode).code(kPictureStartCode).code(kPictureStartCode)
         .bytes({0x5A}),
     {2}, {},
     StreamBuilder().code(kGopStartCode).bytes(rec(0x84, "DFDF", 0)).code(kPictureStartCode)
         .code(kPictureStartCode).bytes({0x5A}).fill(4, 0x00),
     0},
    // Attribute table.
    {"AttributesFirstGopUsesEntryZero",
     StreamBuilder().gop().picture().gop().picture().gop().picture().bytes({0x5A}),
     {}, {0x83, 0x00, 0x03},
     StreamBuilder().gop().bytes(rec(0x83, "DFD", 0)).picture().gop().picture().gop()
         .bytes(rec(0x03, "FDF", 2)).picture().bytes({0x5A}),
     2},
    {"FillerFirstCutRecordFromTheAnalysis",
     StreamBuilder().gop().picture().bytes({0x5A}),
     {}, {0x1F},
     StreamBuilder().gop().bytes(record_1f()).picture().bytes({0x5A}),
     0},
    // The frame count has refused user data before the mux would see it.
    {"UserDataWithFrameCountsIsCopied",
     StreamBuilder().gop().code(kUserDataStartCode).bytes({1, 2, 3, 4}).picture().bytes({0x5A}),
     {1}, {},
     StreamBuilder().gop().code(kUserDataStartCode).bytes({1, 2, 3, 4}).bytes(one_pair(0))
         .picture().bytes({0x5A}),
     0},
};

class MuxPassTest : public ::testing::TestWithParam<MuxCase> {};

TEST_P(MuxPassTest, CopiesWithRecords) {
  const MuxCase& c = GetParam();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = c.in;
  fs.files["cap.bin"] = caption_file(20);
  RunContext run(fs, console);
  run.tables.frame_counts = c.counts;
  run.tables.attributes = c.attributes;
  bool use_analysis = !c.attributes.empty();
  ASSERT_TRUE(mux_captions(run.reader, run.writer, run.tables, fs, console, "in.m2v", "cap.bin",
                           "out.m2v", use_analysis));
  EXPECT_EQ(fs.files["out.m2v"], c.out);
  EXPECT_EQ(run.tables.gop_index, c.last_gop);
  EXPECT_EQ(console.out, c.messages);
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
  for (const Bytes& stream : kStreams) {
    MemoryFileSystem fs;
    MemoryConsole console;
    fs.files["in.m2v"] = stream;
    fs.files["cap.bin"] = caption_file(4);
    RunContext run(fs, console);
    run.tables.attributes = {0x1F};
    EXPECT_FALSE(mux_captions(run.reader, run.writer, run.tables, fs, console, "in.m2v",
                              "cap.bin", "out.m2v", /*use_analysis=*/true));
    EXPECT_EQ(console.out, "Please remove all user data from input MPEG before running\n");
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
  MemoryConsole console;
  fs.files["in.m2v"] = in;
  fs.files["cap.bin"] = caption_file(4);
  RunContext run(fs, console);
  run.tables.frame_counts = {1, 1};
  ASSERT_TRUE(mux_captions(run.reader, run.writer, run.tables, fs, console, "in.m2v", "cap.bin",
                           "out.m2v", false));
  EXPECT_TRUE(fs.files["out.m2v"] == out.build());  // no dump of megabytes on failure
  EXPECT_EQ(run.tables.gop_index, 1);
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
    run.tables.frame_counts = {1};
  }
  bool mux() {
    return mux_captions(run.reader, run.writer, run.tables, files, console, "in.m2v",
                        "cap.bin", "out.m2v", false);
  }
  MemoryFileSystem fs;
  WatchedFiles files{fs};
  MemoryConsole console;
  RunContext run{files, console};
};

TEST(MuxFailure, OutputThatCannotBeOpenedStopsBeforeTheCaptionFile) {
  FailureBench b;
  b.fs.uncreatable.insert("out.m2v");
  EXPECT_FALSE(b.mux());
  EXPECT_EQ(b.console.out, "Unable to open out.m2v for output\n");
  EXPECT_EQ(b.files.opened, (std::vector<std::string>{"r:in.m2v", "w:out.m2v"}));
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
  EXPECT_EQ(b.fs.write_calls, 0);
}

// Each failure once the output is open: its message, a false result, the
// earlier output untouched and no output left open.
struct FailureCase {
  const char* edge;
  void (*arrange)(FailureBench&);
  const char* message;
};

const FailureCase kFailureCases[] = {
    {"MissingCaptionFile", [](FailureBench& b) { b.fs.files.erase("cap.bin"); },
     "Unable to open cap.bin for input\n"},
    {"WriteError", [](FailureBench& b) { b.fs.faults.fail_write_call = 0; },
     "Error writing to output file."},
    {"FailedClose", [](FailureBench& b) { b.fs.faults.fail_commit = true; },
     "Error writing to output file."},
    {"VideoReadErrorMidFile",
     [](FailureBench& b) {
       b.files.failing_name = "in.m2v";
       b.files.fail_from_call = 1;  // the first chunk comes, the second does not
     },
     "Unable to read from file in.m2v.\n"},
    {"CaptionReadError", [](FailureBench& b) { b.files.failing_name = "cap.bin"; },
     "Unable to read from file cap.bin.\n"},
};

class MuxFailureKeepsTheOldOutput : public ::testing::TestWithParam<FailureCase> {};

TEST_P(MuxFailureKeepsTheOldOutput, WithItsMessage) {
  FailureBench b;
  GetParam().arrange(b);
  EXPECT_FALSE(b.mux());
  EXPECT_EQ(b.console.out, GetParam().message);
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
  EXPECT_EQ(b.fs.open_outputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MuxFailureKeepsTheOldOutput, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.edge); });

TEST(MuxFailure, MissingCaptionFileCreatesNoOutput) {
  FailureBench b;
  b.fs.files.erase("cap.bin");
  b.fs.files.erase("out.m2v");
  EXPECT_FALSE(b.mux());
  EXPECT_EQ(b.fs.files.count("out.m2v"), 0u);
  EXPECT_EQ(b.fs.open_outputs, 0);
}

TEST(MuxFailure, MissingVideoOpensNothingElse) {
  FailureBench b;
  b.fs.files.erase("in.m2v");
  EXPECT_FALSE(b.mux());
  EXPECT_EQ(b.console.out, "Unable to open file in.m2v for reading.\n");
  EXPECT_EQ(b.files.opened, std::vector<std::string>{"r:in.m2v"});
  EXPECT_EQ(b.fs.files["out.m2v"], kOldOutput);
}

}  // namespace
}  // namespace tamrix::testing
