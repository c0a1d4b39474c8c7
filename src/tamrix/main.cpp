// tamrix: inserts line-21 closed captions into an MPEG-1/2 video elementary
// stream, or reads the caption GOP layout of a captioned one. The only place
// the process ends: every pass hands its status back up to here.
#include <csignal>
#include <string>
#include <vector>

#include "tamrix/command_line.h"
#include "tamrix/run_context.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) is a write error, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tamrix::RunContext run(tamrix::system_files(), tamrix::system_console());
  return tamrix::run_command_line(arguments, run);
}
