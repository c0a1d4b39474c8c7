/*
 * Puts the outcome of a pass into words on the console. A failed status goes through
 * print_failure, which sends it to the refusal texts or to the file fault texts; in both, the
 * "none" value prints nothing. Text for print gets its line end there, while text for write_out
 * carries its own or leaves the line open. The mux result is replayed from recorded lists, so
 * warnings and failures come out in the order they arose.
 */
#include "tamrix/messages.h"

namespace tamrix {
namespace {

// One entry is one printed line; the empty ones make the blank lines around and between the
// syntaxes.
const char* const kUsageLines[] = {
    "",
    "TAMRIX Version 1.0",
    "  Inserts closed captions in raw format into an MPEG file",
    "    (Video Elementary Stream, not Program Stream).",
    "",
    "  Syntax 1: TAMRIX -g infile1.ga infile2.m2v infile3.bin outfile.m2v",
    "    -g infile1.ga (OPTIONAL): get CC GOP analysis from infile1.ga",
    "         (DEFAULT is to use the frame GOP structure of infile2.m2v)",
    "    infile2.???: MPEG 1 or 2 video file to process (any of various extensions)",
    "    infile3.bin: Closed Caption file to process, in raw broadcast format",
    "    outfile.??? (OPTIONAL): name of MPEG file to output",
    "         (DEFAULT: base name of infile2 plus _CC and same extension)",
    "",
    "  Syntax 2: TAMRIX -a outfile.ga infile.m2v",
    "    -a outfile.ga: output CC GOP structure to outfile.ga",
    "    infile.m2v: MPEG 1 or 2 video file with closed captions to analyze",
    "",
};

// Written without a line end, as the record writer of old did.
constexpr const char* kWriteError = "Error writing to output file.";

// The role matters only for a file that cannot be opened, where the video has a wording of its
// own. Reading nothing and failing to read share one text, as do a failed write and a failed
// commit.
void print_file_fault(Console& console, FileRole role, Fault fault, const std::string& file) {
  switch (fault) {
    case Fault::kNone:
      return;
    case Fault::kCannotOpen:
      if (role == FileRole::kVideo) {
        console.write_out("Unable to open file " + file + " for reading.\n");
      } else {
        console.print("Unable to open " + file + " for input");
      }
      return;
    case Fault::kNothingToRead:
    case Fault::kReadError:
      console.write_out("Unable to read from file " + file + ".\n");
      return;
    case Fault::kCannotCreate:
      console.print("Unable to open " + file + " for output");
      return;
    case Fault::kWriteError:
    case Fault::kCommitError:
      console.write_out(kWriteError);
      return;
  }
}

// Cases that return have a complete message of their own. The two stream kinds break out instead,
// setting only the words that differ, and share the text below: clip.mpg "is an MPEG program
// stream, not a video elementary stream", then the command that extracts it.
void print_refusal(Console& console, Refusal refusal, const std::string& file) {
  const char* kind = "";
  switch (refusal) {
    case Refusal::kNone:
      return;
    case Refusal::kUserData:
      console.print("Please remove all user data from input MPEG before running");
      return;
    case Refusal::kNotAnalysisFile:
      console.print("Refusing to overwrite " + file + ": it is not a GOP analysis file.");
      return;
    case Refusal::kProgramStream:
      kind = "an MPEG program stream";
      break;
    case Refusal::kTransportStream:
      kind = "an MPEG transport stream";
      break;
  }
  console.print("Input file " + file + " is " + kind + ", not a video elementary stream.");
  console.print("Extract the video first, e.g.: ffmpeg -i " + file +
                " -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v");
}

void print_long_gop(Console& console, const LongGop& gop) {
  console.print("Warning: GOP " + std::to_string(gop.gop) + " has " + std::to_string(gop.frames) +
                " frames; its record holds 63 caption pairs.");
}

}  // namespace

void print_usage(Console& console) {
  for (const char* text : kUsageLines) console.print(text);
}

void print_analysis_heading(Console& console) {
  console.print("Analyzing MPEG file for CC GOP pattern");
}

void print_taking_analysis(Console& console, const std::string& analysis_name) {
  console.print("Analyzing " + analysis_name + ".");
}

void print_no_usable_analysis(Console& console, const std::string& analysis_name) {
  console.print("Unable to get CC GOP analysis from " + analysis_name + ".");
  console.print("Resorting to frame GOP analysis");
}

void print_first_pass_heading(Console& console) {
  console.print("First pass: Count frames in each GOP...");
}

void print_second_pass_heading(Console& console) { console.write_out("Second pass: "); }

void print_muxing_heading(Console& console) { console.print("Muxing..."); }

void print_failure(Console& console, const PassStatus& status) {
  // A refusal is looked at first, so a status that holds one is never worded as a file fault.
  if (status.refusal() != Refusal::kNone) {
    print_refusal(console, status.refusal(), status.file());
  } else {
    print_file_fault(console, status.role(), status.fault(), status.file());
  }
}

void print_analysis_unopenable(Console& console, const std::string& analysis_name) {
  console.print("Unable to open " + analysis_name + " for input");
}

void print_mux_result(Console& console, const MuxResult& result, const std::string& video_name) {
  // Counts the long GOPs already printed and never goes back. With three of them and a failure
  // whose after_long_gops is 2, two warnings come first, then the failure, then the third warning.
  // This needs failures in rising order of after_long_gops, none above the size of long_gops.
  size_t shown = 0;
  for (const MuxFailure& failure : result.failures) {
    for (; shown < failure.after_long_gops; ++shown) print_long_gop(console, result.long_gops[shown]);
    print_failure(console, failure.status);
  }
  for (; shown < result.long_gops.size(); ++shown) print_long_gop(console, result.long_gops[shown]);
  // A run that failed gets no such warning, even when it counted no GOP.
  if (result.status.ok() && !result.layouts_failed && result.gops == 0) {
    // The copy is what the person asked for, but they should know that it
    // carries no caption.
    console.print("Warning: no GOP header in " + video_name + ", so no caption was inserted.");
  }
}

}  // namespace tamrix
