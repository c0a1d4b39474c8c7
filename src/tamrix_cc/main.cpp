// tamrix-cc: caption files (SCC, SRT, WebVTT) to caption source files for
// tamrix, and the captions of MPEG video back out. The only place the process
// ends: every command hands its exit status back up to here.
#include <csignal>
#include <string>
#include <vector>

#include "stream/console.h"
#include "stream/file_io.h"
#include "tamrix_cc/cli.h"
#include "tamrix_cc/io.h"

int main(int argc, char** argv) {
  // A reader that goes away (a closed pipe) is a failed write, not a kill.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  tamrix::cc::Context context(tamrix::system_files(), tamrix::system_console());
  return tamrix::cc::run_command_line(arguments, context);
}
