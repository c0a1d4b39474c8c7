// The state of one run, handed explicitly to the passes: where files and
// messages go, the bit reader, the output writer and the per-GOP tables.
// Tests build one over in-memory files; the program over the real ones.
#pragma once

#include "captions/gop_tables.h"
#include "stream/bit_reader.h"
#include "stream/console.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"

namespace tamrix {

struct RunContext {
  RunContext(FileSystem& file_system, Console& message_console)
      : files(file_system), console(message_console), reader(files, console) {}

  FileSystem& files;
  Console& console;
  BitReader reader;
  OutputWriter writer;
  GopTables tables;
};

// Exit statuses of the process.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;       // a pass could not do its job
inline constexpr int kExitUsageError = -1;   // seen by a shell as 255

}  // namespace tamrix
