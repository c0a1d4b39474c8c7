// GOP analysis file: text, one decimal number per line: the last GOP index L,
// then the attribute byte of GOPs 0 to L. write_analysis_file puts it in place
// whole or not at all; read_analysis loads one, growing the attribute table
// only as lines are actually read. Nothing here prints: results are values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "captions/gop_layouts.h"
#include "stream/file_io.h"
#include "stream/status.h"

namespace tamrix {

// Writes L = attributes.last_gop and entries 0 to L: kCannotCreate,
// kWriteError or kCommitError when the file cannot be created, written or
// closed.
Status write_analysis_file(FileSystem& files, const std::string& name,
                           const GopAttributes& attributes);

struct AnalysisRead {
  // kCannotOpen: there is no analysis to take (the run goes on without);
  // kReadError: the run must end with exit status 1.
  Status status;
  // last_gop from the first line and entry i from line i + 2. An empty
  // file, or one that is not what the analysis could have written (a line
  // that is no number, a first line below -1, an entry outside 0-255, fewer
  // entries than announced), gives no GOP analysis: last_gop -1.
  GopAttributes attributes;
};

AnalysisRead read_analysis(FileSystem& files, const std::string& name);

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
