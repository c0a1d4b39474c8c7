#include "tamrix/command_line.h"

#include "tamrix/analysis_run.h"
#include "tamrix/insertion_run.h"

namespace tamrix {
namespace {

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

struct SplitName {
  std::string base;
  std::string extension;
};

// Splits at the last "." anywhere in the name, folders included.
SplitName split_name(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

void store_positional(CommandLine& line, const std::string& name) {
  for (std::string* slot : {&line.first_input, &line.second_input, &line.output_name}) {
    if (!is_set(*slot)) {
      *slot = name;
      return;
    }
  }
}

void assign_roles(CommandLine& line) {
  SplitName first = split_name(line.first_input);
  SplitName second = split_name(line.second_input);
  if (first.extension == "bin") {
    line.caption_name = line.first_input;
    line.video_name = line.second_input;
    if (!is_set(line.output_name)) line.output_name = second.base + "_CC." + second.extension;
  }
  if (second.extension == "bin") {
    line.caption_name = line.second_input;
    line.video_name = line.first_input;
    if (!is_set(line.output_name)) line.output_name = first.base + "_CC." + first.extension;
  }
  if (!is_set(line.video_name)) line.video_name = line.first_input;
}

}  // namespace

void print_usage(Console& console) {
  for (const char* text : kUsageLines) console.print(text);
}

std::string parse_command_line(const std::vector<std::string>& arguments, CommandLine& line) {
  const size_t count = arguments.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-a") {
      if (count != 3 || i + 1 == count) return "Incorrect number of arguments for Syntax 2.";
      line.analysis_mode = true;
      line.analysis_name = arguments[++i];
    } else if (argument == "-g") {
      if (i + 1 == count) return "GOP analysis file name not provided for Syntax 1.";
      line.analysis_name = arguments[++i];
    } else {
      store_positional(line, argument);
    }
  }
  if (!is_set(line.first_input)) return "No input file(s)!";
  if (!is_set(line.second_input) && !line.analysis_mode) return "Missing an input file for Syntax 1.";
  assign_roles(line);
  return {};
}

int run_command_line(const std::vector<std::string>& arguments, RunContext& run) {
  if (arguments.empty()) {
    print_usage(run.console);
    return kExitSuccess;
  }
  CommandLine line;
  std::string error = parse_command_line(arguments, line);
  if (!error.empty()) {
    print_usage(run.console);
    run.console.report(error);
    return kExitUsageError;
  }
  if (line.analysis_mode) return run_analysis(run, line.video_name, line.analysis_name);
  if (!is_set(line.caption_name)) {
    run.console.report("No BIN caption input file!");
    return kExitUsageError;
  }
  for (const std::string* input : {&line.video_name, &line.caption_name, &line.analysis_name}) {
    if (is_set(*input) && run.files.same_file(line.output_name, *input)) {
      run.console.report("Output file is one of the input files!");
      return kExitUsageError;
    }
  }
  return run_insertion(run, line.video_name, line.caption_name, line.output_name,
                       line.analysis_name);
}

}  // namespace tamrix
