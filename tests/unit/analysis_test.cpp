// Caption GOP analysis: the scan for caption records, the GOP analysis file
// it writes (whole or not at all), the status of a pass that could not, and
// read_analysis with its line reading and number parsing.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "captions/analysis_file.h"
#include "captions/analysis_pass.h"
#include "tamrix/command_line.h"
#include "support/memory_files.h"
#include "support/pass_status_text.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// The GOP count a fixed table of old held; the tables now grow past it.
constexpr int kOldTableLimit = 32768;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A status as one line, so that a mismatch shows every field.
// The attribute of every GOP from 0 to the last, as the mux would take it.
std::vector<uint8_t> every_gop(const GopAttributes& attributes) {
  std::vector<uint8_t> all;
  for (int64_t i = 0; i <= attributes.last_gop; ++i) all.push_back(attributes.of(i));
  return all;
}

// The analysis of in.m2v into out.ga.
PassStatus analyze(MemoryFileSystem& fs) {
  BitReader reader(fs);
  return analyze_captions(reader, fs, "in.m2v", "out.ga");
}

StreamBuilder gap_bytes(StreamBuilder s, int gap) {
  for (int i = 0; i < gap; ++i) s.bytes({static_cast<uint8_t>(0x11 * (i + 1))});
  return s;
}

struct AnalysisCase {
  std::string edge;
  Bytes stream;
  std::string file;  // the GOP analysis file written
};

std::ostream& operator<<(std::ostream& os, const AnalysisCase& c) { return os << c.edge; }

const AnalysisCase kAnalysisCases[] = {
    {"ThreeGopsSecondWithoutRecord",
     StreamBuilder().gop().caption_record(0x9E).pictures(2).gop().pictures(2).gop()
         .caption_record(0x1F).picture(),
     "2\n158\n0\n31\n"},
    {"NoGopsGivesMinusOneWhateverTheRecords",
     StreamBuilder().caption_record(0x9E).picture().caption_record(0x1F),
     "-1\n"},
    {"RecordBeforeFirstGopStoredNowhere",
     StreamBuilder().caption_record(0x9E).gop().picture(),
     "0\n0\n"},
    {"TwoRecordsInOneGopLaterWins",
     StreamBuilder().gop().caption_record(0x9E).caption_record(0x1F).picture(),
     "0\n31\n"},
    {"SignatureMismatchStoresNothing",
     StreamBuilder().gop().code(kUserDataStartCode).value(kCaptionSignature + 1, 4)
         .bytes({0x9E}).picture(),
     "0\n0\n"},
    {"AttributeZeroLooksLikeNoRecord", StreamBuilder().gop().caption_record(0).picture(),
     "0\n0\n"},
    {"EmptyUserDataSwallowsGopCode",
     StreamBuilder().gop().caption_record(0x9E).picture().code(kUserDataStartCode).gop()
         .caption_record(0x1F).picture(),
     "0\n31\n"},
    {"OneByteUserDataSwallowsGopCode",
     StreamBuilder().gop().picture().code(kUserDataStartCode).bytes({0x11}).gop()
         .caption_record(0x1F),
     "0\n31\n"},
    {"EndCodeStopsTheScan",
     StreamBuilder().gop().caption_record(0x9E).picture().end_code().gop()
         .caption_record(0x1F).picture(),
     "0\n158\n"},
    {"SequenceEndCodeDoesNotStop",
     StreamBuilder().gop().picture().code(kSequenceEndCode).gop().caption_record(0x1F),
     "1\n0\n31\n"},
    {"GopCodeAsLastFourBytesOpensAGop",
     StreamBuilder().gop().caption_record(0x9E).picture().code(kGopStartCode),
     "1\n158\n0\n"},
    {"GopRightBehindAttributeByteIsSeen",
     StreamBuilder().gop().code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({0x9E})
         .gop().picture(),
     "1\n158\n0\n"},
    {"GopOneByteBehindAttributeBytePassedOver",
     gap_bytes(StreamBuilder().gop().code(kUserDataStartCode).value(kCaptionSignature, 4)
                   .bytes({0x9E}), 1)
         .gop().picture(),
     "0\n158\n"},
    {"GopOneByteBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 1).gop().caption_record(0x1F),
     "0\n31\n"},
    {"GopTwoBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 2).gop().caption_record(0x1F),
     "0\n31\n"},
    {"GopThreeBytesBehindPicturePassedOver",
     gap_bytes(StreamBuilder().gop().code(kPictureStartCode), 3).gop().caption_record(0x1F),
     "0\n31\n"},
};

class AnalysisPassTest : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(AnalysisPassTest, WritesTheGopAnalysisFile) {
  const AnalysisCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.m2v"] = c.stream;
  EXPECT_EQ(describe(analyze(fs)), "ok");
  EXPECT_EQ(text_of(fs.files["out.ga"]), c.file);

  // Read back, the file gives what the scan found.
  BitReader reader(fs);
  ASSERT_TRUE(reader.open_input("in.m2v").ok());
  const GopAttributes scanned = scan_caption_records(reader);
  reader.close_input();
  AnalysisRead back = read_analysis(fs, "out.ga");
  EXPECT_TRUE(back.status.ok());
  EXPECT_EQ(back.attributes.last_gop, scanned.last_gop);
  EXPECT_EQ(every_gop(back.attributes), every_gop(scanned));
}

INSTANTIATE_TEST_SUITE_P(Table, AnalysisPassTest, ::testing::ValuesIn(kAnalysisCases),
                         [](const auto& info) { return info.param.edge; });

uint8_t attribute_of_gop(int i) { return static_cast<uint8_t>(i * 7 + 1); }

TEST(AnalysisPass, MoreGopsThanAnOldFixedTableWrittenAndReadBackWhole) {
  constexpr int kGops = kOldTableLimit + 100;
  StreamBuilder stream;
  for (int i = 0; i < kGops; ++i) stream.gop().caption_record(attribute_of_gop(i)).picture();
  MemoryFileSystem fs;
  fs.files["in.m2v"] = stream;
  ASSERT_EQ(describe(analyze(fs)), "ok");

  std::string expected = std::to_string(kGops - 1) + "\n";
  for (int i = 0; i < kGops; ++i) expected += std::to_string(attribute_of_gop(i)) + "\n";
  EXPECT_EQ(text_of(fs.files["out.ga"]), expected);

  AnalysisRead back = read_analysis(fs, "out.ga");
  EXPECT_TRUE(back.status.ok());
  EXPECT_EQ(back.attributes.last_gop, kGops - 1);
  ASSERT_EQ(back.attributes.bytes.size(), static_cast<size_t>(kGops));
  for (int i = 0; i < kGops; ++i) ASSERT_EQ(back.attributes.bytes[i], attribute_of_gop(i)) << i;
}

TEST(AnalysisPass, RecordAcrossTheChunkSeamIsFound) {
  // The user data start code, signature or attribute byte of the second
  // GOP's record straddles the end of the first input chunk.
  const size_t head = StreamBuilder().gop().picture().gop().size();
  for (size_t before = 1; before <= kRecordHeaderSize; ++before) {
    SCOPED_TRACE(before);
    MemoryFileSystem fs;
    fs.files["in.m2v"] = StreamBuilder().gop().picture().fill(kChunkSize - head - before, 0x5A)
                             .gop().caption_record(0x9F).picture();
    ASSERT_EQ(describe(analyze(fs)), "ok");
    EXPECT_EQ(text_of(fs.files["out.ga"]), "1\n0\n159\n");
  }
}

// --- A pass that cannot write the analysis: the earlier file stays ---

// 16-byte chunks: the fixture's video reads in two.
constexpr size_t kSmallChunk = 16;

struct AnalysisFixture {
  AnalysisFixture() {
    fs.files["in.m2v"] = StreamBuilder().gop().caption_record(0x9E).picture();
    fs.files["out.ga"] = bytes_of("old\n");
  }
  PassStatus analyze() { return analyze_captions(reader, fs, "in.m2v", "out.ga"); }
  MemoryFileSystem fs;
  MemoryConsole console;
  RunContext run{fs, console};
  BitReader reader{fs, kSmallChunk};
};

PassStatus analysis_fault(Fault fault) {
  return PassStatus(FileRole::kAnalysis, Status(fault, "out.ga"));
}
PassStatus video_fault(Fault fault) {
  return PassStatus(FileRole::kVideo, Status(fault, "in.m2v"));
}

struct AnalysisFailure {
  const char* edge;
  void (*arrange)(AnalysisFixture&);
  PassStatus outcome;
  bool writes;  // whether the pass got as far as writing the analysis
};

std::ostream& operator<<(std::ostream& os, const AnalysisFailure& c) { return os << c.edge; }

const AnalysisFailure kAnalysisFailures[] = {
    {"AnalysisThatCannotBeCreated", [](AnalysisFixture& f) { f.fs.uncreatable.insert("out.ga"); },
     analysis_fault(Fault::kCannotCreate), false},
    {"WriteComesUpShort",
     [](AnalysisFixture& f) {
       f.fs.faults.fail_write_call = 0;
       f.fs.faults.short_write_count = 1;
     },
     // A small file's one write happens as it is committed.
     analysis_fault(Fault::kCommitError), true},
    {"CloseFails", [](AnalysisFixture& f) { f.fs.faults.fail_commit = true; },
     analysis_fault(Fault::kCommitError), true},
    {"MissingVideo", [](AnalysisFixture& f) { f.fs.files.erase("in.m2v"); },
     video_fault(Fault::kCannotOpen), false},
    {"VideoReadErrorOnTheSecondChunk", [](AnalysisFixture& f) { f.fs.faults.fail_read_call = 1; },
     video_fault(Fault::kReadError), false},
    // A regular file holding text the analysis never writes ("old"), such
    // as a video given in the wrong place: refused before the video is read.
    {"TargetHoldsSomethingElse",
     [](AnalysisFixture& f) {
       f.fs.regular_files = true;
       f.fs.files.erase("in.m2v");
     },
     PassStatus::refused(Refusal::kNotAnalysisFile, FileRole::kAnalysis, "out.ga"), false},
};

class AnalysisFailureTest : public ::testing::TestWithParam<AnalysisFailure> {};

TEST_P(AnalysisFailureTest, SaysWhatFailedAndKeepsTheEarlierFile) {
  AnalysisFixture f;
  GetParam().arrange(f);
  EXPECT_EQ(describe(f.analyze()), describe(GetParam().outcome));
  EXPECT_EQ(text_of(f.fs.files["out.ga"]), "old\n");
  EXPECT_EQ(f.fs.open_outputs, 0);
  EXPECT_EQ(f.fs.write_calls == 0, !GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(Table, AnalysisFailureTest, ::testing::ValuesIn(kAnalysisFailures),
                         [](const auto& info) { return std::string(info.param.edge); });

TEST(AnalysisFile, ThatCannotBeCreatedEndsTheRunWithStatusOne) {
  AnalysisFixture f;
  f.fs.uncreatable.insert("out.ga");
  EXPECT_EQ(run_command_line({"-a", "out.ga", "in.m2v"}, f.run), 1);
  EXPECT_EQ(f.console.out,
            "Analyzing MPEG file for CC GOP pattern\nUnable to open out.ga for output\n");
  EXPECT_EQ(f.console.err, "");
}

TEST(AnalysisFile, FailedWriteKeepsTheOldFile) {
  AnalysisFixture f;
  f.fs.faults.fail_write_call = 0;
  f.fs.faults.short_write_count = 1;
  EXPECT_EQ(run_command_line({"-a", "out.ga", "in.m2v"}, f.run), 1);
  EXPECT_EQ(f.console.out,
            "Analyzing MPEG file for CC GOP pattern\nError writing to output file.");
  EXPECT_EQ(text_of(f.fs.files["out.ga"]), "old\n");
  EXPECT_EQ(f.fs.open_outputs, 0);
}

// --- read_analysis ---

struct ReadCase {
  std::string edge;
  std::string file;
  int64_t last_gop;
  std::vector<uint8_t> entries;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.edge; }

// A line cut by the 256-byte line buffer: its first 255 characters are one
// line, the rest the next.
const std::string kFullBuffer(kAnalysisLineBuffer - 1, ' ');

// What a file that is not wholly an analysis gives: no GOP analysis.
constexpr int64_t kNone = -1;

const ReadCase kReadCases[] = {
    {"FirstLineMinusOneReadsNoFurther", "-1\n5\n6\n", -1, {}},
    {"OneGop", "0\n130\n", 0, {130}},
    {"MoreLinesThanAnnouncedNotRead", "1\n10\n20\n30\n", 1, {10, 20}},
    {"BlanksSignAndCarriageReturn", "2\n  12 \t\r\n\t+9\n-0\n", 2, {12, 9, 0}},
    {"LastLineWithoutLineEnd", "1\n5\n6", 1, {5, 6}},
    {"CarriageReturnLineFeed", "1\r\n5\r\n6\r\n", 1, {5, 6}},
    {"LineEndFittingTheBufferEndsTheLine",
     "1\n" + std::string(kAnalysisLineBuffer - 4, ' ') + "42\n5\n", 1, {42, 5}},
    {"DigitsSplitByTheBuffer", "1\n" + std::string(kAnalysisLineBuffer - 3, ' ') + "123\n", 1,
     {12, 3}},
    {"EmptyFile", "", kNone, {}},
    // Anything that the analysis could not have written gives nothing at all.
    {"FewerLinesThanAnnounced", "2\n10\n20\n", kNone, {}},
    {"FirstLineOnly", "0\n", kNone, {}},
    {"EntryAbove255", "1\n300\n5\n", kNone, {}},
    {"NegativeEntry", "1\n5\n-1\n", kNone, {}},
    {"FirstLineBelowMinusOne", "-2\n5\n", kNone, {}},
    {"LettersBehindDigits", "1\n34abc\n5\n", kNone, {}},
    {"TwoNumbersOnALine", "1\n3 4\n5\n", kNone, {}},
    {"EmptyLine", "1\n\n5\n", kNone, {}},
    {"SignWithoutDigits", "1\n-\n5\n", kNone, {}},
    {"EmptyFirstLine", "\n5\n", kNone, {}},
    {"GarbageText", "hello\nworld\n", kNone, {}},
    {"LineOfBlanksFillingTheBuffer", "1\n" + kFullBuffer + "12\n", kNone, {}},
    {"HugeFirstLineWithFewLines", "2147483647\n1\n2\n", kNone, {}},
    {"EntryBeyondInt32", "1\n99999999999\n5\n", kNone, {}},
    {"FirstLineBeyondInt32", "99999999999\n7\n", kNone, {}},
};

class ReadAnalysisTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAnalysisTest, LoadsTheAttributes) {
  const ReadCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.ga"] = bytes_of(c.file);
  AnalysisRead read = read_analysis(fs, "in.ga");
  EXPECT_TRUE(read.status.ok());
  EXPECT_EQ(read.attributes.last_gop, c.last_gop);
  EXPECT_EQ(read.attributes.bytes, c.entries);  // only the entries of the lines read
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAnalysisTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.edge; });

// More lines than the line reader's 4096-byte buffer holds: a second read
// call, which fails before the entries announced have come.
std::string long_analysis() {
  std::string text = "2999\n";
  for (int i = 0; i < 3000; ++i) text += "7\n";
  return text;
}

struct ReadFault {
  std::string edge;
  std::string name;
  void (*arrange)(MemoryFileSystem&);
  Fault fault;
};

std::ostream& operator<<(std::ostream& os, const ReadFault& c) { return os << c.edge; }

const ReadFault kReadFaults[] = {
    // Not there to take: the run goes on without (the driver says so).
    {"Missing", "gone.ga", [](MemoryFileSystem&) {}, Fault::kCannotOpen},
    {"Unopenable", "in.ga", [](MemoryFileSystem& fs) { fs.unopenable.insert("in.ga"); },
     Fault::kCannotOpen},
    // Damaged: the run must fail.
    {"FirstReadFails", "in.ga", [](MemoryFileSystem& fs) { fs.faults.fail_read_call = 0; },
     Fault::kReadError},
    {"ReadFailsPastTheFirstLines", "in.ga",
     [](MemoryFileSystem& fs) { fs.faults.fail_read_call = 1; }, Fault::kReadError},
};

class ReadAnalysisFaultTest : public ::testing::TestWithParam<ReadFault> {};

TEST_P(ReadAnalysisFaultTest, NamesTheFileAndGivesNoAnalysis) {
  const ReadFault& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.ga"] = bytes_of(long_analysis());
  c.arrange(fs);
  AnalysisRead read = read_analysis(fs, c.name);
  EXPECT_EQ(read.status.fault(), c.fault);
  EXPECT_EQ(read.status.file(), c.name);
  EXPECT_EQ(read.attributes.last_gop, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAnalysisFaultTest, ::testing::ValuesIn(kReadFaults),
                         [](const auto& info) { return info.param.edge; });

struct ParseCase {
  std::string line;
  std::optional<int32_t> value;
};

TEST(ParseAnalysisLine, TakesOnlyASignedNumberWithBlanksAround) {
  const ParseCase cases[] = {
      {"0\n", 0},
      {"158\n", 158},
      {"-1\n", -1},
      {"+12\n", 12},
      {" \t12 \t\r\n", 12},
      {"007", 7},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {std::string(40, '9'), std::nullopt},
      {"12 34\n", std::nullopt},
      {"12x\n", std::nullopt},
      {"- 5\n", std::nullopt},
      {"-\n", std::nullopt},
      {"abc\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"\v12\n", std::nullopt},
      {"12\r\r\n", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_analysis_line(c.line), c.value) << '"' << c.line << '"';
  }
}

}  // namespace
}  // namespace tamrix::testing
