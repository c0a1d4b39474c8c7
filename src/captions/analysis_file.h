// GOP analysis file: text, one decimal number per line: the last GOP index L,
// then the attribute byte of GOPs 0 to L. write_analysis_file puts it in place
// whole or not at all; read_analysis loads one into the tables, growing the
// attribute table only as lines are actually read.
#pragma once

#include <cstdint>
#include <optional>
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
// for input"; it, and an empty file, leave the tables as they were. A file
// that is not one the analysis could have written (a line that is no number,
// a first line below -1, an entry outside 0-255, fewer entries than
// announced) gives no GOP analysis: gop_index -1 and an empty table. False
// after a read error ("Unable to read from file NAME." printed): the run must
// end with exit status 1.
bool read_analysis(GopTables& tables, FileSystem& files, Console& console,
                   const std::string& name);

// The value of one line: an optionally signed decimal number, with spaces or
// tabs around it and a CR before its line end allowed; nothing otherwise, and
// nothing beyond the signed 32-bit range.
std::optional<int32_t> parse_analysis_line(std::string_view line);

// False when `name` is an existing regular file holding a byte that no GOP
// analysis file holds (anything but digits, + - space tab CR LF), or one that
// cannot be read, so that writing an analysis over it could destroy
// something else, such as a video given in the wrong place. True for a name
// that is missing, not a regular file, an empty file or a plausible one.
bool looks_like_analysis_file(FileSystem& files, const std::string& name);

}  // namespace tamrix
