// The outside world of one run, handed explicitly to the drivers: where
// files and messages go. Tests build one over in-memory files; the program
// over the real ones. Each pass makes its own reader and writer.
#pragma once

#include "stream/console.h"
#include "stream/file_io.h"

namespace tamrix {

struct RunContext {
  RunContext(FileSystem& file_system, Console& message_console)
      : files(file_system), console(message_console) {}

  FileSystem& files;
  Console& console;
};

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;       // a pass could not do its job
inline constexpr int kExitUsageError = -1;   // seen by a shell as 255

}  // namespace tamrix
