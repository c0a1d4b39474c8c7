// Insertion run: where the pair counts come from (GOP analysis file or the
// frame-count pass, with the fallback between them), the progress messages
// in their order, and the exit status of a run whose pass failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tamrix/command_line.h"
#include "tamrix/insertion_run.h"
#include "support/closed_files.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

// Output of a run that counts frames itself. The console joins its writes, so the two pieces of
// the second line read as one here; PrintsItsProgressAndInserts checks the split separately.
const std::string kFrameRun = "First pass: Count frames in each GOP...\nSecond pass: Muxing...\n";

// Expected output when the analysis file gives no counts and the run goes on to count frames.
// reader_line is true only for a file that cannot be opened: an empty file or one starting with -1
// does open, so the "Unable to open" line is missing there.
std::string fallback(const std::string& name, bool reader_line) {
  return "Analyzing " + name + ".\n" +
         (reader_line ? "Unable to open " + name + " for input\n" : std::string()) +
         "Unable to get CC GOP analysis from " + name + ".\nResorting to frame GOP analysis\n" +
         kFrameRun;
}

// Element layout of a data-first record with no cut pair, in the notation rec() takes:
// data_first(2) gives "DFDF", two data elements each followed by a filler.
std::string data_first(int pairs) {
  std::string elements;
  for (int i = 0; i < pairs; ++i) elements += "DF";
  return elements;
}

// GOPs of 2, 1 and 1 pictures.
const Bytes kVideo = StreamBuilder().gop().pictures(2).gop().picture().gop().picture()
                         .bytes({0x5A});
// One caption pair per picture.
const Bytes kFrameCountOutput =
    StreamBuilder().gop().bytes(rec(0x84, "DFDF", 0)).pictures(2).gop()
        .bytes(rec(0x82, "DF", 2)).picture().gop().bytes(rec(0x82, "DF", 3)).picture()
        .bytes({0x5A});
// The layout of "2\n131\n0\n3\n": 0x83 (data first, one pair cut), none, 0x03.
const Bytes kAnalysisOutput =
    StreamBuilder().gop().bytes(rec(0x83, "DFD", 0)).pictures(2).gop().picture().gop()
        .bytes(rec(0x03, "FDF", 2)).picture().bytes({0x5A});

// One row of the table. Content without a name is not allowed, because the test dereferences
// analysis_name whenever analysis_content is set.
struct RunCase {
  std::string edge;
  std::optional<std::string> analysis_name;     // absent: no -g
  std::optional<std::string> analysis_content;  // absent: no such file
  std::string out;
  Bytes output;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.edge; }

// An analysis file starts with the index of its last GOP, then has one decimal attribute per GOP.
// "2" announces three entries, so a single 131 behind it is too few. 131 is 0x83: bit 7 puts data
// first, bits 6-1 give one pair, bit 0 adds a pair cut after its first element, hence "DFD". That
// takes caption pairs 0 and 1, so the record for attribute 3 starts at pair 2. With "0\n130\n"
// GOPs 1 and 2 have no entry and get no record.
const RunCase kRunCases[] = {
    {"WithoutAnalysisFileCountsFrames", std::nullopt, std::nullopt, kFrameRun, kFrameCountOutput},
    {"UsableAnalysisFileSkipsFirstPass", "in.ga", "2\n131\n0\n3\n",
     "Analyzing in.ga.\nMuxing...\n", kAnalysisOutput},
    {"AnalysisFileThatCannotBeOpenedFallsBack", "gone.ga", std::nullopt,
     fallback("gone.ga", true), kFrameCountOutput},
    {"EmptyAnalysisFileFallsBack", "empty.ga", "", fallback("empty.ga", false),
     kFrameCountOutput},
    {"AnalysisFileOfMinusOneFallsBack", "none.ga", "-1\n131\n0\n3\n",
     fallback("none.ga", false), kFrameCountOutput},
    {"FewerLinesThanAnnouncedFallBackToCounting", "short.ga", "2\n131\n",
     "Analyzing short.ga.\nUnable to get CC GOP analysis from short.ga.\n"
     "Resorting to frame GOP analysis\nFirst pass: Count frames in each GOP...\n"
     "Second pass: Muxing...\n",
     StreamBuilder().gop().bytes(rec(0x84, "DFDF", 0)).pictures(2).gop().bytes(rec(0x82, "DF", 2))
         .picture().gop().bytes(rec(0x82, "DF", 3)).picture().bytes({0x5A})},
    {"AnalysisOfOneGopUsesItsEntryZero", "one.ga", "0\n130\n",
     "Analyzing one.ga.\nMuxing...\n",
     StreamBuilder().gop().bytes(rec(0x82, "DF", 0)).pictures(2).gop().picture().gop()
         .picture().bytes({0x5A})},
};

class InsertionRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(InsertionRunTest, PrintsItsProgressAndInserts) {
  const RunCase& c = GetParam();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = kVideo;
  fs.files["cap.bin"] = caption_file(10);
  if (c.analysis_content) fs.files[*c.analysis_name] = bytes_of(*c.analysis_content);
  RunContext run(fs, console);

  EXPECT_EQ(run_insertion(run, "in.m2v", "cap.bin", "out.m2v", c.analysis_name), 0);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, c.out);
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(fs.files["out.m2v"], c.output);

  // "Second pass: " goes out on its own, without a line end, right ahead of
  // "Muxing..." on the same line.
  bool first_pass = c.out.find("First pass") != std::string::npos;
  // The transcript keeps the writes apart, which the joined console.out cannot show.
  auto second = std::find(console.transcript.begin(), console.transcript.end(),
                          "1:Second pass: ");
  EXPECT_EQ(second != console.transcript.end(), first_pass);
  if (second != console.transcript.end()) {
    // A fatal check, since the next line dereferences this element.
    ASSERT_NE(second + 1, console.transcript.end());
    EXPECT_EQ(*(second + 1), "1:Muxing...\n");
  }
}

// The edge doubles as the test's name, so googletest needs it unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, InsertionRunTest, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return info.param.edge; });

TEST(InsertionRun, WholeCommandLineInsertsIntoATinyStream) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = StreamBuilder().gop().picture().bytes({9, 9, 9});
  // Four header bytes, then the single pair 94 20.
  fs.files["cap.bin"] = {0, 0, 0, 0, 0x94, 0x20};
  RunContext run(fs, console);
  EXPECT_EQ(run_command_line({"in.m2v", "cap.bin"}, run), 0);
  EXPECT_TRUE(all_files_closed(fs));
  // The record is spelled out instead of built with rec(): 0x82 is data first with one pair, FF
  // marks the data element and FE the filler.
  Bytes expected = StreamBuilder().gop()
                       .code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({0x82})
                       .bytes({0xFF, 0x94, 0x20, 0xFE, 0x80, 0x80})
                       .picture().bytes({9, 9, 9});
  // No output name was given, so it is derived from the input's.
  EXPECT_EQ(fs.files["in_CC.m2v"], expected);
  EXPECT_EQ(console.out, kFrameRun);
}

TEST(InsertionRun, LongGopWarnsAndKeepsLaterGopsInStep) {
  // One picture more than a record can hold: 64 against 63.
  constexpr int kPictures = kMaxPairCount + 1;
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = StreamBuilder().gop().pictures(kPictures).gop().picture().bytes({0x5A});
  fs.files["cap.bin"] = caption_file(kPictures + 1);
  RunContext run(fs, console);
  EXPECT_EQ(run_insertion(run, "in.m2v", "cap.bin", "out.m2v", std::nullopt), 0);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, kFrameRun + "Warning: GOP 0 has " + std::to_string(kPictures) +
                             " frames; its record holds 63 caption pairs.\n");
  // 0xFE is 0x80 plus 63 shifted left by one. GOP 1 starts at pair 64, not 63: the pair that did
  // not fit is dropped, so later captions stay with their frames.
  EXPECT_EQ(fs.files["out.m2v"],
            StreamBuilder().gop().bytes(rec(0xFE, data_first(kMaxPairCount), 0))
                .pictures(kPictures).gop().bytes(rec(0x82, "DF", kPictures)).picture()
                .bytes({0x5A})
                .build());
}

TEST(InsertionRun, MissingCaptionFileEndsWithStatusOneAndKeepsOldOutput) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = kVideo;
  fs.files["out.m2v"] = bytes_of("earlier");
  RunContext run(fs, console);
  // Counting needs only the video, so both pass messages are out before the missing caption file
  // is noticed.
  EXPECT_EQ(run_insertion(run, "in.m2v", "cap.bin", "out.m2v", std::nullopt), 1);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, kFrameRun + "Unable to open cap.bin for input\n");
  EXPECT_EQ(fs.files["out.m2v"], bytes_of("earlier"));
}

TEST(InsertionRun, OutputThatCannotBeOpenedEndsWithStatusOne) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = kVideo;
  fs.files["cap.bin"] = caption_file(10);
  fs.files["in.ga"] = bytes_of("2\n131\n0\n3\n");
  // With a usable analysis there is no first pass, so the failure follows "Muxing..." directly.
  fs.uncreatable.insert("out.m2v");
  RunContext run(fs, console);
  EXPECT_EQ(run_insertion(run, "in.m2v", "cap.bin", "out.m2v", "in.ga"), 1);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, "Analyzing in.ga.\nMuxing...\nUnable to open out.m2v for output\n");
  // Uses count() because operator[] would itself create the entry.
  EXPECT_EQ(fs.files.count("out.m2v"), 0u);
}

}  // namespace
}  // namespace tamrix::testing
