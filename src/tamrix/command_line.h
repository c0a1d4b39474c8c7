// Command line: sorts the arguments into name slots, chooses the syntax
// (-a: caption GOP analysis; otherwise caption insertion), gives the inputs
// their roles, derives the default output name and runs the job. Argument
// errors print the usage text and a message; the result is the process exit
// status (0, 1 when a pass failed, -1 for an argument error).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tamrix/run_context.h"

namespace tamrix {

// A name slot is empty until an argument sets it.
struct CommandLine {
  std::optional<std::string> first_input;
  std::optional<std::string> second_input;
  std::optional<std::string> output_name;
  std::optional<std::string> analysis_name;
  std::optional<std::string> video_name;
  std::optional<std::string> caption_name;
  bool analysis_mode = false;
};

// Scans `arguments` (those after the program's name) into `line` and assigns
// the roles. Returns the usage-error message, or an empty string when the
// command line is complete.
std::string parse_command_line(const std::vector<std::string>& arguments, CommandLine& line);

// The whole program for one command line.
int run_command_line(const std::vector<std::string>& arguments, RunContext& run);

}  // namespace tamrix
