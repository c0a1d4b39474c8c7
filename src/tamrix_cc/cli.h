// tamrix-cc's command line: the command table, option parsing, the help and
// version texts, and the shape of every message. Messages go to standard
// error as "tamrix-cc: FILE:LINE: text" (FILE alone when no line is known),
// warnings with "warning: " before the text. The result of a run is the
// process exit status.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "stream/console.h"

namespace tamrix::cc {

inline constexpr std::string_view kProgramName = "tamrix-cc";
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitBadInput = 1;  // a bad or unreadable input, a failed write
inline constexpr int kExitUsage = 2;     // an unknown command or option, a missing operand
// Standard input as an input name, standard output as an output name.
inline constexpr std::string_view kStandardStream = "-";

// Where a command's words go.
class Messages {
 public:
  explicit Messages(Console& console) : console_(console) {}
  // `file` as it should be shown (see shown_input); `line` 0 when not known.
  void error(std::string_view file, int line, std::string_view text);
  void warning(std::string_view file, int line, std::string_view text);
  void error(std::string_view file, std::string_view text) { error(file, 0, text); }
  void warning(std::string_view file, std::string_view text) { warning(file, 0, text); }
  // A usage error of `command` ("" before one is known) and the hint to try
  // --help. Returns kExitUsage.
  int usage_error(std::string_view command, std::string_view text);

 private:
  Console& console_;
};

// An input or output name as messages show it: standard input and output by name.
std::string shown_input(const std::string& name);
std::string shown_output(const std::string& name);

// One command with its operands and options, as the command line gave them.
struct Invocation {
  std::string command;
  std::vector<std::string> operands;
  std::map<std::string, std::string, std::less<>> options;  // "--name" -> value ("" for a flag)

  bool has(std::string_view option) const { return options.find(option) != options.end(); }
  // The option's value; `fallback` when it was not given.
  std::string value(std::string_view option, std::string_view fallback = "") const;
};

struct Context;

// The whole program for one command line (the arguments after the program's name).
int run_command_line(const std::vector<std::string>& arguments, Context& context);

}  // namespace tamrix::cc
