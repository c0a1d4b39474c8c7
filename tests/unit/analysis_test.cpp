// Caption GOP analysis: the scan for caption records, the GOP analysis file
// it writes (whole or not at all), and read_analysis with its line reading
// and number parsing.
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
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// The GOP count a fixed table of old held; the tables now grow past it.
constexpr int kOldTableLimit = 32768;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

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
  MemoryConsole console;
  fs.files["in.m2v"] = c.stream;
  RunContext run(fs, console);
  ASSERT_TRUE(analyze_captions(run.reader, run.tables, fs, console, "in.m2v", "out.ga"));
  EXPECT_EQ(text_of(fs.files["out.ga"]), c.file);
  EXPECT_EQ(console.out, "");

  // Read back, the file gives the same GOP index and entries.
  GopTables back;
  read_analysis(back, fs, console, "out.ga");
  EXPECT_EQ(back.gop_index, run.tables.gop_index);
  for (int64_t i = 0; i <= run.tables.gop_index; ++i) {
    EXPECT_EQ(back.attribute(i), run.tables.attribute(i)) << "GOP " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AnalysisPassTest, ::testing::ValuesIn(kAnalysisCases),
                         [](const auto& info) { return info.param.edge; });

uint8_t attribute_of_gop(int i) { return static_cast<uint8_t>(i * 7 + 1); }

TEST(AnalysisPass, MoreGopsThanAnOldFixedTableWrittenAndReadBackWhole) {
  constexpr int kGops = kOldTableLimit + 100;
  StreamBuilder stream;
  for (int i = 0; i < kGops; ++i) stream.gop().caption_record(attribute_of_gop(i)).picture();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = stream;
  RunContext run(fs, console);
  ASSERT_TRUE(analyze_captions(run.reader, run.tables, fs, console, "in.m2v", "out.ga"));

  std::string expected = std::to_string(kGops - 1) + "\n";
  for (int i = 0; i < kGops; ++i) expected += std::to_string(attribute_of_gop(i)) + "\n";
  EXPECT_EQ(text_of(fs.files["out.ga"]), expected);

  GopTables back;
  read_analysis(back, fs, console, "out.ga");
  EXPECT_EQ(back.gop_index, kGops - 1);
  ASSERT_EQ(back.attributes.size(), static_cast<size_t>(kGops));
  for (int i = 0; i < kGops; ++i) ASSERT_EQ(back.attributes[i], attribute_of_gop(i)) << i;
}

TEST(AnalysisPass, RecordAcrossTheChunkSeamIsFound) {
  // The user data start code, signature or attribute byte of the second
  // GOP's record straddles the end of the first input chunk.
  const size_t head = StreamBuilder().gop().picture().gop().size();
  for (size_t before = 1; before <= kRecordHeaderSize; ++before) {
    SCOPED_TRACE(before);
    MemoryFileSystem fs;
    MemoryConsole console;
    fs.files["in.m2v"] = StreamBuilder().gop().picture().fill(kChunkSize - head - before, 0x5A)
                             .gop().caption_record(0x9F).picture();
    RunContext run(fs, console);
    ASSERT_TRUE(analyze_captions(run.reader, run.tables, fs, console, "in.m2v", "out.ga"));
    EXPECT_EQ(text_of(fs.files["out.ga"]), "1\n0\n159\n");
  }
}

// --- Failures of the analysis file ---

struct AnalysisFixture {
  AnalysisFixture() {
    fs.files["in.m2v"] = StreamBuilder().gop().caption_record(0x9E).picture();
    fs.files["out.ga"] = bytes_of("old\n");
  }
  bool analyze() {
    return analyze_captions(run.reader, run.tables, fs, console, "in.m2v", "out.ga");
  }
  MemoryFileSystem fs;
  MemoryConsole console;
  RunContext run{fs, console};
};

TEST(AnalysisFile, ThatCannotBeCreatedFailsWithMessage) {
  AnalysisFixture f;
  f.fs.uncreatable.insert("out.ga");
  EXPECT_FALSE(f.analyze());
  EXPECT_EQ(f.console.out, "Unable to open out.ga for output\n");
  EXPECT_EQ(text_of(f.fs.files["out.ga"]), "old\n");
}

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

TEST(AnalysisFile, FailedCloseKeepsTheOldFile) {
  AnalysisFixture f;
  f.fs.faults.fail_commit = true;
  EXPECT_FALSE(f.analyze());
  EXPECT_EQ(f.console.out, "Error writing to output file.");
  EXPECT_EQ(text_of(f.fs.files["out.ga"]), "old\n");
  EXPECT_EQ(f.fs.open_outputs, 0);
}

TEST(AnalysisFile, MissingVideoCreatesNoFile) {
  AnalysisFixture f;
  f.fs.files.erase("out.ga");
  EXPECT_FALSE(
      analyze_captions(f.run.reader, f.run.tables, f.fs, f.console, "gone.m2v", "out.ga"));
  EXPECT_EQ(f.console.out, "Unable to open file gone.m2v for reading.\n");
  EXPECT_EQ(f.fs.files.count("out.ga"), 0u);
  EXPECT_EQ(f.fs.write_calls, 0);
}

// --- read_analysis ---

struct ReadCase {
  std::string edge;
  std::string file;
  int64_t gop_index_before;
  std::vector<uint8_t> entries_before;
  int64_t gop_index;
  std::vector<uint8_t> entries;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.edge; }

// A line cut by the 256-byte line buffer: its first 255 characters are one
// line, the rest the next.
const std::string kFullBuffer(kAnalysisLineBuffer - 1, ' ');

// What a file that is not wholly an analysis gives: no GOP analysis.
constexpr int64_t kNone = -1;

const ReadCase kReadCases[] = {
    {"FirstLineMinusOneReadsNoFurther", "-1\n5\n6\n", -1, {}, -1, {}},
    {"OneGop", "0\n130\n", -1, {}, 0, {130}},
    {"MoreLinesThanAnnouncedNotRead", "1\n10\n20\n30\n", -1, {}, 1, {10, 20}},
    {"BlanksSignAndCarriageReturn", "2\n  12 \t\r\n\t+9\n-0\n", -1, {}, 2, {12, 9, 0}},
    {"LastLineWithoutLineEnd", "1\n5\n6", -1, {}, 1, {5, 6}},
    {"CarriageReturnLineFeed", "1\r\n5\r\n6\r\n", -1, {}, 1, {5, 6}},
    {"LineEndFittingTheBufferEndsTheLine",
     "1\n" + std::string(kAnalysisLineBuffer - 4, ' ') + "42\n5\n", -1, {}, 1, {42, 5}},
    {"DigitsSplitByTheBuffer", "1\n" + std::string(kAnalysisLineBuffer - 3, ' ') + "123\n", -1,
     {}, 1, {12, 3}},
    {"EmptyFileLeavesEverything", "", 4, {9}, 4, {9}},
    // Anything that the analysis could not have written gives nothing at all.
    {"FewerLinesThanAnnounced", "2\n10\n20\n", -1, {7, 7, 7}, kNone, {}},
    {"FirstLineOnly", "0\n", -1, {}, kNone, {}},
    {"EntryAbove255", "1\n300\n5\n", -1, {}, kNone, {}},
    {"NegativeEntry", "1\n5\n-1\n", -1, {}, kNone, {}},
    {"FirstLineBelowMinusOne", "-2\n5\n", -1, {}, kNone, {}},
    {"LettersBehindDigits", "1\n34abc\n5\n", -1, {}, kNone, {}},
    {"TwoNumbersOnALine", "1\n3 4\n5\n", -1, {}, kNone, {}},
    {"EmptyLine", "1\n\n5\n", -1, {}, kNone, {}},
    {"SignWithoutDigits", "1\n-\n5\n", -1, {}, kNone, {}},
    {"EmptyFirstLine", "\n5\n", -1, {}, kNone, {}},
    {"GarbageText", "hello\nworld\n", 4, {9}, kNone, {}},
    {"LineOfBlanksFillingTheBuffer", "1\n" + kFullBuffer + "12\n", -1, {}, kNone, {}},
    {"HugeFirstLineWithFewLines", "2147483647\n1\n2\n", -1, {}, kNone, {}},
    {"EntryBeyondInt32", "1\n99999999999\n5\n", -1, {}, kNone, {}},
    {"FirstLineBeyondInt32", "99999999999\n7\n", -1, {}, kNone, {}},
};

class ReadAnalysisTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAnalysisTest, LoadsTheTables) {
  const ReadCase& c = GetParam();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.ga"] = bytes_of(c.file);
  GopTables tables;
  tables.gop_index = c.gop_index_before;
  tables.attributes = c.entries_before;
  read_analysis(tables, fs, console, "in.ga");
  EXPECT_EQ(tables.gop_index, c.gop_index);
  EXPECT_EQ(tables.attributes, c.entries);  // the table grows only by the lines read
  EXPECT_EQ(console.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ReadAnalysisTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.edge; });

TEST(ReadAnalysis, FileThatCannotBeOpenedLeavesTheTables) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["locked.ga"] = bytes_of("0\n130\n");
  fs.unopenable.insert("locked.ga");
  GopTables tables;
  tables.attributes = {3};
  read_analysis(tables, fs, console, "gone.ga");
  read_analysis(tables, fs, console, "locked.ga");
  EXPECT_EQ(console.out, "Unable to open gone.ga for input\nUnable to open locked.ga for input\n");
  EXPECT_EQ(tables.gop_index, -1);
  EXPECT_EQ(tables.attributes, std::vector<uint8_t>{3});
}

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
