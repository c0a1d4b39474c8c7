// Whole runs over streams written out byte by byte, never built from the
// code's own constants: the table tests build their streams from those, so
// a wrong start code, signature, marker or bit would pass them all. Here each
// value of the formats shows in what a run does with literal bytes: where a
// record goes and what it holds, how pulldown and field pictures count,
// where the copy stops, and which inputs are refused.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "tamrix/command_line.h"
#include "support/closed_files.h"
#include "support/memory_files.h"

namespace tamrix::testing {
namespace {

// "00 00 01 B8" and the like; blanks are for the eye.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text + " ";
  return out;
}

// A GOP header and an I picture's header, as an encoder writes them.
const std::string kGop = "000001B8 00080040 ";
const std::string kPicture = "00000100 000FFFF8 ";
const std::string kEnd = "000001B9";
const std::string kRecordHead = "000001B2 434301F8 ";
// A data element with the null pair, then a filler element.
const std::string kNullPairs = "FF8080 FE8080 ";
// The caption source's 4-byte header and nothing behind it.
const std::string kNoCaptions = "00000000";
const std::string kFirstPass = "First pass: Count frames in each GOP...\n";
const std::string kFrameRun = kFirstPass + "Second pass: Muxing...\n";

std::string not_elementary(const std::string& kind) {
  return kFirstPass + "Input file in.m2v is an MPEG " + kind +
         " stream, not a video elementary stream.\n"
         "Extract the video first, e.g.: ffmpeg -i in.m2v -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v\n";
}

struct LiteralCase {
  std::string edge;
  std::string video;     // hex
  std::string captions;  // hex
  std::string out;       // standard output
  int status;
  std::string output;    // hex of out.m2v; empty: none written
  std::string analysis = {};  // text of in.ga, given with -g when set
};

std::ostream& operator<<(std::ostream& os, const LiteralCase& c) { return os << c.edge; }

const LiteralCase kCases[] = {
    // Pairs from behind the file's 4-byte header, one per frame, each data
    // element followed by a filler; the null pair once the file runs out.
    {"RecordAheadOfTheFirstPictureOfEachGop",
     kGop + kPicture + "00000100 004FFFF8 " + "000001B8 00080440 " + kPicture +
         "000001B8 00080840 " + kPicture + kEnd,
     "00000000 9420 2C2F 94AE", kFrameRun, 0,
     kGop + kRecordHead + "84 FF9420 FE8080 FF2C2F FE8080 " + kPicture + "00000100 004FFFF8 " +
         "000001B8 00080440 " + kRecordHead + "82 FF94AE FE8080 " + kPicture +
         "000001B8 00080840 " + kRecordHead + "82 FF8080 FE8080 " + kPicture + kEnd},
    // Attribute 05 from the GOP analysis file: filler first (bit 7 clear),
    // two pairs (bits 6-1), then one more cut after its first element (bit 0).
    {"AnalysisAttributeFillerFirstWithACutPair", kGop + kPicture + kEnd, "00000000 9420 2C2F 94AE",
     "Analyzing in.ga.\nMuxing...\n", 0,
     kGop + kRecordHead + "05 FE8080 FF9420 FE8080 FF2C2F FE8080 " + kPicture + kEnd, "0\n5\n"},
    // Soft pulldown in an interlaced sequence (sequence extension 14 82:
    // progressive_sequence clear): picture coding extensions 8F FF F3 with
    // top_field_first (80) and repeat_first_field (02) as 3:2 pulldown
    // sets them show 3, 2, 3 and 2 fields, five frames. Then a top and a
    // bottom field picture (structure F1, F2): one frame.
    {"PulldownAndFieldPicturesCountDisplayedFrames",
     "000001B5 14820A41 " + kGop + kPicture + "000001B5 8FFFF38280 " + kPicture +
         "000001B5 8FFFF30080 " + kPicture + "000001B5 8FFFF30280 " + kPicture +
         "000001B5 8FFFF38080 " + kGop + kPicture + "000001B5 8FFFF18080 " + kPicture +
         "000001B5 8FFFF20080 " + kEnd,
     kNoCaptions, kFrameRun, 0,
     "000001B5 14820A41 " + kGop + kRecordHead + "8A " + repeated(kNullPairs, 5) + kPicture +
         "000001B5 8FFFF38280 " + kPicture + "000001B5 8FFFF30080 " + kPicture +
         "000001B5 8FFFF30280 " + kPicture + "000001B5 8FFFF38080 " + kGop + kRecordHead +
         "82 " + kNullPairs + kPicture + "000001B5 8FFFF18080 " + kPicture +
         "000001B5 8FFFF20080 " + kEnd},
    // In a progressive sequence (14 8A) repeat_first_field repeats the
    // frame: three frames with top_field_first, two without.
    {"ProgressiveSequenceRepeatsWholeFrames",
     "000001B5 148A0A41 " + kGop + kPicture + "000001B5 8FFFF38280 " + kGop + kPicture +
         "000001B5 8FFFF30280 " + kEnd,
     kNoCaptions, kFrameRun, 0,
     "000001B5 148A0A41 " + kGop + kRecordHead + "86 " + repeated(kNullPairs, 3) + kPicture +
         "000001B5 8FFFF38280 " + kGop + kRecordHead + "84 " + repeated(kNullPairs, 2) +
         kPicture + "000001B5 8FFFF30280 " + kEnd},
    {"SixtyFourFramesGetSixtyThreePairs", kGop + repeated(kPicture, 64) + kEnd, kNoCaptions,
     kFrameRun + "Warning: GOP 0 has 64 frames; its record holds 63 caption pairs.\n", 0,
     kGop + kRecordHead + "FE " + repeated(kNullPairs, 63) + repeated(kPicture, 64) + kEnd},
    // The end code ends the copy; a sequence end code is content.
    {"EndCodeEndsTheCopy", kGop + kPicture + kEnd + " 44444444 " + kGop + kPicture, kNoCaptions,
     kFrameRun, 0, kGop + kRecordHead + "82 " + kNullPairs + kPicture + kEnd},
    {"SequenceEndCodeIsCopiedAndTheGopsGoOn", kGop + kPicture + "000001B7 " + kGop + kPicture + kEnd,
     kNoCaptions, kFrameRun, 0,
     kGop + kRecordHead + "82 " + kNullPairs + kPicture + "000001B7 " + kGop + kRecordHead + "82 " +
         kNullPairs + kPicture + kEnd},
    {"UserDataIsRefused", kGop + "000001B2 41424344 " + kPicture + kEnd, kNoCaptions,
     kFirstPass + "Please remove all user data from input MPEG before running\n", 1, ""},
    {"PackHeaderFirstIsAProgramStream", "000001BA 4400040004010189C3F8 " + kGop + kPicture + kEnd,
     kNoCaptions, not_elementary("program"), 1, ""},
    {"SyncByteEvery188BytesIsATransportStream",
     repeated("47 " + repeated("11", 187), 3) + kGop + kPicture + kEnd, kNoCaptions,
     not_elementary("transport"), 1, ""},
};

class LiteralBytes : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralBytes, GiveTheirRun) {
  const LiteralCase& c = GetParam();
  MemoryFileSystem fs;
  fs.files["in.m2v"] = hex(c.video);
  fs.files["cap.bin"] = hex(c.captions);
  std::vector<std::string> args = {"in.m2v", "cap.bin", "out.m2v"};
  if (!c.analysis.empty()) {
    fs.files["in.ga"] = bytes_of(c.analysis);
    args.insert(args.begin(), {"-g", "in.ga"});
  }
  MemoryConsole console;
  RunContext run(fs, console);
  EXPECT_EQ(run_command_line(args, run), c.status);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, c.out);
  EXPECT_EQ(console.err, "");
  if (c.output.empty()) {
    EXPECT_EQ(fs.files.count("out.m2v"), 0u);
  } else {
    EXPECT_EQ(fs.files["out.m2v"], hex(c.output));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LiteralBytes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.edge; });

}  // namespace
}  // namespace tamrix::testing
