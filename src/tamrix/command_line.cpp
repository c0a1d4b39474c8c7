/*
 * Turns an argument list into one analysis or insertion run. The scan only fills slots; roles are
 * assigned after it, since the caption file is found by extension, wherever it stands among the
 * inputs. run_command_line then dereferences the slots, relying on the parse having returned no
 * error and on its own check for a caption file.
 */
#include "tamrix/command_line.h"

#include "tamrix/analysis_run.h"
#include "tamrix/insertion_run.h"
#include "tamrix/messages.h"

namespace tamrix {
namespace {

// An argument that is exactly this names nothing: as a positional name it
// leaves its slot empty for the next one, behind -g it means no analysis
// file. Scripts pass it to keep a place on a command line they build.
const std::string kNoName = "~";

struct SplitName {
  std::string base;
  std::string extension;
};

// Splits at the last "." anywhere in the name, folders included.
SplitName split_name(const std::optional<std::string>& slot) {
  if (!slot) return {};
  const std::string& name = *slot;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

void store_positional(CommandLine& line, const std::string& name) {
  if (name == kNoName) return;
  // Slots fill in this order, so the third name is the output; a fourth finds no empty slot and
  // changes nothing.
  for (std::optional<std::string>* slot : {&line.first_input, &line.second_input, &line.output_name}) {
    if (!*slot) {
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
    if (!line.output_name) line.output_name = second.base + "_CC." + second.extension;
  }
  if (second.extension == "bin") {
    line.caption_name = line.second_input;
    line.video_name = line.first_input;
    if (!line.output_name) line.output_name = first.base + "_CC." + first.extension;
  }
  // Without a .bin the first name is the video and caption_name stays empty. A lone .bin under -a
  // also lands here, as the second slot it copied was empty.
  if (!line.video_name) line.video_name = line.first_input;
}

}  // namespace

std::string parse_command_line(const std::vector<std::string>& arguments, CommandLine& line) {
  const size_t count = arguments.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-a") {
      // Three arguments are -a, its file and the video, in either order; the second test keeps ++i
      // in range when -a comes last.
      if (count != 3 || i + 1 == count) return "Incorrect number of arguments for Syntax 2.";
      line.analysis_mode = true;
      line.analysis_name = arguments[++i];
    } else if (argument == "-g") {
      if (i + 1 == count) return "GOP analysis file name not provided for Syntax 1.";
      const std::string& name = arguments[++i];
      line.analysis_name = name == kNoName ? std::nullopt : std::optional<std::string>(name);
    } else {
      store_positional(line, argument);
    }
  }
  if (!line.first_input) return "No input file(s)!";
  if (!line.second_input && !line.analysis_mode) return "Missing an input file for Syntax 1.";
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
  if (line.analysis_mode) return run_analysis(run, *line.video_name, *line.analysis_name);
  if (!line.caption_name) {
    run.console.report(kNoCaptionFile);
    return kExitUsageError;
  }
  // A caption name implies that assign_roles has also filled output_name. analysis_name is empty
  // without -g, so it is tested before use.
  for (const std::optional<std::string>* input :
       {&line.video_name, &line.caption_name, &line.analysis_name}) {
    if (*input && run.files.same_file(*line.output_name, **input)) {
      run.console.report(kOutputIsInput);
      return kExitUsageError;
    }
  }
  return run_insertion(run, *line.video_name, *line.caption_name, *line.output_name,
                       line.analysis_name);
}

}  // namespace tamrix
