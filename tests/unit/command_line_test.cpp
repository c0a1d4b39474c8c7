// Command lines and their outcome: what reaches standard output and standard
// error, the exit status, the file roles, and the one file a run leaves
// behind. Every case runs the whole program in memory.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tamrix/command_line.h"
#include "support/closed_files.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

// Byte for byte: seventeen lines, each with its line end.
const std::string kUsage =
    "\n"
    "TAMRIX Version 1.0\n"
    "  Inserts closed captions in raw format into an MPEG file\n"
    "    (Video Elementary Stream, not Program Stream).\n"
    "\n"
    "  Syntax 1: TAMRIX -g infile1.ga infile2.m2v infile3.bin outfile.m2v\n"
    "    -g infile1.ga (OPTIONAL): get CC GOP analysis from infile1.ga\n"
    "         (DEFAULT is to use the frame GOP structure of infile2.m2v)\n"
    "    infile2.???: MPEG 1 or 2 video file to process (any of various extensions)\n"
    "    infile3.bin: Closed Caption file to process, in raw broadcast format\n"
    "    outfile.??? (OPTIONAL): name of MPEG file to output\n"
    "         (DEFAULT: base name of infile2 plus _CC and same extension)\n"
    "\n"
    "  Syntax 2: TAMRIX -a outfile.ga infile.m2v\n"
    "    -a outfile.ga: output CC GOP structure to outfile.ga\n"
    "    infile.m2v: MPEG 1 or 2 video file with closed captions to analyze\n"
    "\n";

// Printed to standard error while standard output carries kUsage. The same pairing holds for the
// messages down to kMissingInput, so a row that expects one of these four also expects the usage
// text.
const std::string kSyntax2Count = "Incorrect number of arguments for Syntax 2.\n";
const std::string kNoGopName = "GOP analysis file name not provided for Syntax 1.\n";
const std::string kNoInput = "No input file(s)!\n";
const std::string kMissingInput = "Missing an input file for Syntax 1.\n";
// This message and kSameFile belong to command lines whose form is accepted but whose files are
// not. Their rows expect an empty standard output, with no usage text.
const std::string kNoBin = "No BIN caption input file!\n";
const std::string kSameFile = "Output file is one of the input files!\n";
const std::string kAnalyzing = "Analyzing MPEG file for CC GOP pattern\n";
// Expected whenever records are laid out from the video's own frame counts: no -g, a tilde behind
// -g, or an analysis file that could not be opened. In that last case it follows the fallback
// messages.
const std::string kFrameRun = "First pass: Count frames in each GOP...\nSecond pass: Muxing...\n";
// The analysis file's name is part of the text, so only rows that end up using in.ga can expect
// it.
const std::string kAnalysisRun = "Analyzing in.ga.\nMuxing...\n";

// Names longer than the 255 characters an old name buffer held.
const std::string kLongBase = std::string(300, 'v');
// Stored by starting_files() under this name. The two names below are left out on purpose, so
// opening them fails and the message has to quote all 300 characters and the extension.
const std::string kLongVideo = kLongBase + ".m2v";
const std::string kLongMissing = std::string(300, 'm') + ".m2v";
const std::string kLongAnalysis = std::string(300, 'g') + ".ga";

// Records which names were opened, so a refused command line can be shown
// to have touched no file at all.
class OpenLog final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // Names in call order, prefixed with "r:" for reading or "w:" for writing.
  std::vector<std::string> opened;

  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    // Logged before the call is forwarded, so an attempt that fails to open is recorded as well.
    opened.push_back("r:" + name);
    return ForwardingFileSystem::open_for_reading(name);
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    opened.push_back("w:" + name);
    return ForwardingFileSystem::open_for_writing(name);
  }
};

MemoryFileSystem starting_files() {
  MemoryFileSystem fs;
  Bytes video = StreamBuilder().gop().picture().fill(3, 0x11);
  for (const std::string& name :
       {std::string("in.m2v"), std::string("clip.m2v"), std::string("clip"),
        std::string("my.dir/clip"), std::string("a.bin"), std::string("-G"),
        std::string("self.m2v"), kLongVideo}) {
    // Every video name gets the same short stream, a.bin and -G included: those rows use them as
    // videos, whatever the name suggests.
    fs.files[name] = video;
  }
  fs.files["cap.bin"] = caption_file(4);
  fs.files["b.bin"] = caption_file(4);
  fs.files["in.ga"] = bytes_of("0\n130\n");
  // Other spellings of the same files (a relative path, a hard link).
  fs.aliases["./in.m2v"] = "in.m2v";
  // An alias maps another spelling to a key of fs.files. A plain comparison of the two names would
  // miss that they are one file, which is what the kSameFile rows with these spellings test.
  fs.aliases["dir/../in.m2v"] = "in.m2v";
  fs.aliases["link.bin"] = "cap.bin";
  fs.aliases["hard.ga"] = "in.ga";
  // With self.m2v as the video and no output given, the default name becomes self_CC.m2v. This
  // alias makes that name the input itself, so the check must also cover names the program
  // derives.
  fs.aliases["self_CC.m2v"] = "self.m2v";
  return fs;
}

// One row of the table. The last three members have defaults, so a row may stop after the status;
// a left-out member switches its check off or, for `written`, expects no new file.
struct CommandLineCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string edge;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // 0 is success, and also the bare usage text. -1 is a refusal before any file is opened, which
  // the test checks against the log. 1 is a failure met once work has begun, as with a missing
  // video.
  int status;
  std::string written = {};  // the one file the run adds, if any
  // Left empty, it turns off the check of both roles, so a row that gives `caption` must give this
  // too.
  std::string video = {};    // roles, checked when given
  // Empty and kNoSlot differ: empty skips the check, kNoSlot demands that the slot holds nothing.
  std::string caption = {};  // kNoSlot: left unset
};

// Stands for a role slot no argument filled.
const std::string kNoSlot = "(unset)";
// Turns an optional name into text, so that a set and an unset slot can be compared with a row's
// plain string and read well in a failure message.
std::string slot_text(const std::optional<std::string>& slot) { return slot ? *slot : kNoSlot; }

// GoogleTest prints a parameter through this operator. Without it, a failure would show the raw
// bytes of the struct instead of the edge's name.
std::ostream& operator<<(std::ostream& os, const CommandLineCase& c) { return os << c.edge; }

// Arguments are given without the program name. The rows pin how a default output name is made:
// _CC goes in front of the last dot of the whole path, so clip.m2v gives clip_CC.m2v and
// my.dir/clip gives my_CC.dir/clip, while a name without a dot gives just "_CC.". A caption file
// is known by a lower-case .bin ending among the first two positional names, in either order; a
// tilde is skipped and takes no position.
const CommandLineCase kCases[] = {
    {"NoArgumentsPrintsUsageOnly", {}, kUsage, "", 0},
    // -a needs exactly three arguments and a name behind it.
    {"DashAAlone", {"-a"}, kUsage, kSyntax2Count, -1},
    {"DashAAmongTwo", {"-a", "out.ga"}, kUsage, kSyntax2Count, -1},
    {"DashAAmongFour", {"-a", "out.ga", "in.m2v", "x.m2v"}, kUsage, kSyntax2Count, -1},
    {"DashALastOfThree", {"in.m2v", "out.ga", "-a"}, kUsage, kSyntax2Count, -1},
    {"DashAFirst", {"-a", "out.ga", "in.m2v"}, kAnalyzing, "", 0, "out.ga", "in.m2v"},
    {"DashAInTheMiddle", {"in.m2v", "-a", "out.ga"}, kAnalyzing, "", 0, "out.ga", "in.m2v"},
    {"DashAErrorFoundFirst", {"-a", "-g"}, kUsage, kSyntax2Count, -1},
    {"Syntax2WithBinInputAnalysesIt", {"-a", "out.ga", "a.bin"}, kAnalyzing, "", 0, "out.ga",
     "a.bin"},
    // -g takes the next argument whatever it holds, and must not be last.
    {"DashGAlone", {"-g"}, kUsage, kNoGopName, -1},
    {"DashGLast", {"in.m2v", "cap.bin", "-g"}, kUsage, kNoGopName, -1},
    {"DashGLastBehindDashA", {"-a", "out.ga", "-g"}, kUsage, kNoGopName, -1},
    {"DashATakenAsNameBehindDashG", {"-g", "-a", "in.m2v"}, kUsage, kMissingInput, -1},
    {"DashGAndNameAlone", {"-g", "in.ga"}, kUsage, kNoInput, -1},
    {"DashGUsed", {"-g", "in.ga", "in.m2v", "cap.bin"}, kAnalysisRun, "", 0, "in_CC.m2v",
     "in.m2v", "cap.bin"},
    {"DashGTwiceLaterNameWins", {"-g", "gone.ga", "-g", "in.ga", "in.m2v", "cap.bin"},
     kAnalysisRun, "", 0, "in_CC.m2v", "in.m2v", "cap.bin"},
    // Completeness.
    {"TildeAloneIsNoInput", {"~"}, kUsage, kNoInput, -1},
    {"OnePositional", {"in.m2v"}, kUsage, kMissingInput, -1},
    {"TildeFillsNoSecondSlot", {"in.m2v", "~"}, kUsage, kMissingInput, -1},
    // Roles.
    {"TwoNamesWithoutBin", {"in.m2v", "clip.m2v"}, "", kNoBin, -1, "", "in.m2v", kNoSlot},
    {"ThirdNameBinDoesNotCount", {"in.m2v", "clip.m2v", "out.bin"}, "", kNoBin, -1, "",
     "in.m2v", kNoSlot},
    {"UpperCaseBinIsNoCaptionFile", {"in.m2v", "cap.BIN"}, "", kNoBin, -1},
    {"DashCapitalsAndDoubleDashArePositional", {"-A", "-G", "--g"}, "", kNoBin, -1, "", "-A",
     kNoSlot},
    {"DefaultOutputFromVideoName", {"clip.m2v", "cap.bin"}, kFrameRun, "", 0, "clip_CC.m2v",
     "clip.m2v", "cap.bin"},
    {"CaptionFileFirst", {"cap.bin", "clip.m2v"}, kFrameRun, "", 0, "clip_CC.m2v", "clip.m2v",
     "cap.bin"},
    {"VideoNameWithoutDot", {"clip", "cap.bin"}, kFrameRun, "", 0, "_CC.", "clip", "cap.bin"},
    {"DashCapitalGIsAVideoName", {"-G", "cap.bin"}, kFrameRun, "", 0, "_CC.", "-G", "cap.bin"},
    {"LastDotInFolderPart", {"my.dir/clip", "cap.bin"}, kFrameRun, "", 0, "my_CC.dir/clip",
     "my.dir/clip", "cap.bin"},
    {"TwoBinInputsFirstIsVideo", {"a.bin", "b.bin"}, kFrameRun, "", 0, "b_CC.bin", "a.bin",
     "b.bin"},
    {"ExplicitOutputUsedUnchanged", {"in.m2v", "cap.bin", "mine.m2v"}, kFrameRun, "", 0,
     "mine.m2v", "in.m2v", "cap.bin"},
    {"FourthPositionalDropped", {"in.m2v", "cap.bin", "mine.m2v", "extra.m2v", "more.m2v"},
     kFrameRun, "", 0, "mine.m2v", "in.m2v", "cap.bin"},
    {"TildesFillNoSlotAndKeepDefaultOutput", {"~", "in.m2v", "~", "cap.bin", "~"}, kFrameRun,
     "", 0, "in_CC.m2v", "in.m2v", "cap.bin"},
    {"TildeBehindDashGMeansNoAnalysisFile", {"-g", "~", "in.m2v", "cap.bin"}, kFrameRun, "", 0,
     "in_CC.m2v", "in.m2v", "cap.bin"},
    // Long names are opened and quoted whole.
    {"LongNameUsedWhole", {kLongVideo, "cap.bin"}, kFrameRun, "", 0, kLongBase + "_CC.m2v",
     kLongVideo, "cap.bin"},
    {"LongMissingVideoNameQuotedWhole", {kLongMissing, "cap.bin"},
     "First pass: Count frames in each GOP...\nUnable to open file " + kLongMissing +
         " for reading.\n",
     "", 1},
    {"LongMissingAnalysisNameQuotedWhole", {"-g", kLongAnalysis, "in.m2v", "cap.bin"},
     "Analyzing " + kLongAnalysis + ".\nUnable to open " + kLongAnalysis +
         " for input\nUnable to get CC GOP analysis from " + kLongAnalysis +
         ".\nResorting to frame GOP analysis\n" + kFrameRun,
     "", 0, "in_CC.m2v"},
    // An output that is one of the inputs, however spelt, is refused.
    {"OutputIsTheVideo", {"in.m2v", "cap.bin", "in.m2v"}, "", kSameFile, -1},
    {"OutputIsTheVideoSpeltOtherwise", {"in.m2v", "cap.bin", "./in.m2v"}, "", kSameFile, -1},
    {"OutputIsTheCaptionFile", {"in.m2v", "cap.bin", "link.bin"}, "", kSameFile, -1},
    {"OutputIsTheAnalysisFile", {"-g", "in.ga", "in.m2v", "cap.bin", "hard.ga"}, "", kSameFile,
     -1},
    {"DefaultOutputIsTheVideo", {"self.m2v", "cap.bin"}, "", kSameFile, -1},
    {"AnalysisFileIsTheVideo", {"-a", "in.m2v", "in.m2v"}, "", kSameFile, -1},
    {"AnalysisFileIsTheVideoSpeltOtherwise", {"in.m2v", "-a", "dir/../in.m2v"}, "", kSameFile,
     -1},
    {"NoBinReportedBeforeSameFile", {"in.m2v", "clip.m2v", "in.m2v"}, "", kNoBin, -1},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Runs one row from start to end: note the file names, run the program, then compare the console,
// the names left behind and the files opened. The roles are checked last, by a separate parse of
// the same arguments.
TEST_P(CommandLineTest, GivesItsOutcome) {
  const CommandLineCase& c = GetParam();
  MemoryFileSystem fs = starting_files();
  std::set<std::string> before;
  for (const auto& [name, content] : fs.files) before.insert(name);
  // The program gets the log, which forwards to fs. The test can therefore look into fs directly
  // without adding entries of its own to the log.
  OpenLog log(fs);
  MemoryConsole console;
  RunContext run(log, console);

  EXPECT_EQ(run_command_line(c.args, run), c.status);
  EXPECT_TRUE(all_files_closed(fs));
  EXPECT_EQ(console.out, c.out);
  EXPECT_EQ(console.err, c.err);
  // Skipped for rows without an error text, as their last transcript entry is ordinary output. The
  // "2:" marks an entry as standard error.
  if (!c.err.empty()) {
    // The message comes after the usage text, in one piece.
    EXPECT_EQ(console.transcript.back(), "2:" + c.err);
  }

  std::set<std::string> after;
  for (const auto& [name, content] : fs.files) after.insert(name);
  // Whole sets of names are compared, so a leftover temporary file fails the case just as a
  // removed input does.
  std::set<std::string> expected = before;
  if (!c.written.empty()) expected.insert(c.written);
  EXPECT_EQ(after, expected);
  if (!c.written.empty()) {
    // operator[] adds a name that is missing, so this lookup has to stay behind the gathering of
    // `after`; placed earlier, it could create the very file being looked for.
    EXPECT_FALSE(fs.files[c.written].empty());
  }
  if (c.status == -1) {
    // The streamed text is evaluated only when the check fails, and then the log has a first entry
    // to show.
    EXPECT_TRUE(log.opened.empty()) << log.opened.front();
  }

  if (!c.video.empty()) {
    CommandLine line;
    // An empty string means the arguments were accepted. Rows expecting kNoBin pass here too:
    // parsing leaves the caption slot unset without an error, and the refusal comes later, from
    // run_command_line.
    ASSERT_EQ(parse_command_line(c.args, line), "");
    EXPECT_EQ(slot_text(line.video_name), c.video);
    if (!c.caption.empty()) {
      EXPECT_EQ(slot_text(line.caption_name), c.caption);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                           // Names each test after its edge instead of its index, as in
                           // Table/CommandLineTest.GivesItsOutcome/DashAAlone, so adding a row
                           // does not rename the others.
                           return info.param.edge;
                         });

// Looks at the parsed slots alone, without a file system, so x.ga and clip.m2v need not exist.
TEST(CommandLineRoles, OutputSlotTakesTheDefaultOnlyWhenUnset) {
  CommandLine line;
  ASSERT_EQ(parse_command_line({"-g", "x.ga", "clip.m2v", "cap.bin"}, line), "");
  EXPECT_EQ(slot_text(line.output_name), "clip_CC.m2v");
  EXPECT_EQ(slot_text(line.analysis_name), "x.ga");
  // The analysis slot is filled by both options: -g names a file to read, -a one to write. Only
  // this flag tells the two apart.
  EXPECT_FALSE(line.analysis_mode);

  // A new object, so no slot filled by the first parse can pass for a result of the second.
  CommandLine analysis;
  ASSERT_EQ(parse_command_line({"clip.m2v", "-a", "out.ga"}, analysis), "");
  EXPECT_TRUE(analysis.analysis_mode);
  EXPECT_EQ(slot_text(analysis.analysis_name), "out.ga");
  EXPECT_EQ(slot_text(analysis.video_name), "clip.m2v");
}

}  // namespace
}  // namespace tamrix::testing
