// GOP analysis file: text, one decimal number per line: the last GOP index L,
// then the attribute byte of GOPs 0 to L. write_analysis_file puts it in place
// whole or not at all; read_analysis loads one into the tables, growing the
// attribute table only as lines are actually read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "captions/gop_tables.h"
#include "stream/console.h"
#include "stream/file_io.h"

namespace tamrix {

// Writes L = tables.gop_index and entries 0 to L. False, with the message
// printed, when the file cannot be created, written or closed.
[[nodiscard]] bool write_analysis_file(const GopTables& tables, FileSystem& files,
                                       Console& console, const std::string& name);

// Sets tables.gop_index from the first line and entry i from line i + 2, for
// i up to that index. A file that cannot be opened prints "Unable to open ...
// for input"; it, and an empty file, leave the tables as they were. False
// after a read error ("Unable to read from file NAME." printed): the run
// must end with exit status 1.
bool read_analysis(GopTables& tables, FileSystem& files, Console& console,
                   const std::string& name);

// The value of one line: leading white space, an optional sign, decimal
// digits up to the first other character; 0 without digits. Saturates to the
// range of a signed 32-bit integer.
int32_t parse_analysis_line(std::string_view line);

}  // namespace tamrix
