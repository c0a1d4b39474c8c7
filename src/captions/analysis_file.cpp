#include "captions/analysis_file.h"

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "stream/output_writer.h"
#include "captions/record_layout.h"

namespace tamrix {
namespace {

// Reads lines as fgets with a kAnalysisLineBuffer buffer does: up to and
// including the next line feed, at most kAnalysisLineBuffer - 1 characters,
// so the rest of a longer line comes back as further lines.
class LineReader {
 public:
  explicit LineReader(InputFile& file) : file_(file) {}

  bool next_line(std::string& line) {
    line.clear();
    while (line.size() < kAnalysisLineBuffer - 1) {
      if (pos_ == fill_ && !refill()) break;
      uint8_t c = buffer_[pos_++];
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    return !line.empty();
  }

 private:
  bool refill() {
    if (done_) return false;
    ptrdiff_t got = file_.read(buffer_, sizeof buffer_);
    if (got <= 0) {
      done_ = true;  // no further lines
      failed_ = got < 0;
      return false;
    }
    pos_ = 0;
    fill_ = static_cast<size_t>(got);
    return true;
  }

 public:
  // True when the lines ended on a read error rather than at the end of the file.
  bool failed() const { return failed_; }

 private:
  InputFile& file_;
  bool failed_ = false;
  uint8_t buffer_[4096];
  size_t pos_ = 0;
  size_t fill_ = 0;
  bool done_ = false;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<int32_t> parse_analysis_line(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  if (i == line.size()) return std::nullopt;  // no digits
  int64_t value = 0;
  for (; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    value = value * 10 + (line[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

bool read_analysis(GopTables& tables, FileSystem& files, Console& console,
                   const std::string& name) {
  std::unique_ptr<InputFile> file = files.open_for_reading(name);
  if (!file) {
    console.print("Unable to open " + name + " for input");
    return true;
  }
  LineReader lines(*file);
  std::string line;
  if (lines.next_line(line)) {
    // A file that is not wholly what the analysis writes gives no layout at
    // all: GOPs captioned from a misread entry would be wrong silently.
    std::optional<int32_t> last = parse_analysis_line(line);
    bool usable = last && *last >= -1;
    tables.gop_index = usable ? *last : -1;
    for (int64_t i = 0; usable && i <= tables.gop_index; ++i) {
      std::optional<int32_t> entry;
      if (lines.next_line(line)) entry = parse_analysis_line(line);
      usable = entry && *entry >= 0 && *entry <= kMaxAttributeValue;
      if (usable) tables.attribute_entry(i) = static_cast<uint8_t>(*entry);
    }
    if (!usable) {
      tables.gop_index = -1;
      tables.attributes.clear();
    }
  }
  if (lines.failed()) {
    // A damaged file would silently leave the GOPs behind without records.
    console.write_out("Unable to read from file " + name + ".\n");
    return false;
  }
  return true;
}

bool looks_like_analysis_file(FileSystem& files, const std::string& name) {
  // Only a regular file is read: opening a FIFO would wait for a writer.
  if (!files.is_regular_file(name)) return true;
  std::unique_ptr<InputFile> file = files.open_for_reading(name);
  if (!file) return false;  // there, but what it holds cannot be told
  uint8_t buffer[4096];
  for (;;) {
    ptrdiff_t got = file->read(buffer, sizeof buffer);
    if (got < 0) return false;  // unreadable: not known to be an analysis file
    if (got == 0) return true;
    for (ptrdiff_t i = 0; i < got; ++i) {
      if (std::string_view("0123456789+- \t\r\n").find(static_cast<char>(buffer[i])) ==
          std::string_view::npos) {
        return false;
      }
    }
  }
}

bool write_analysis_file(const GopTables& tables, FileSystem& files, Console& console,
                         const std::string& name) {
  std::unique_ptr<OutputFile> file = files.open_for_writing(name);
  if (!file) {
    console.print("Unable to open " + name + " for output");
    return false;
  }
  OutputWriter writer;
  writer.reset(file.get());
  auto write_line = [&](int64_t value) {
    char text[24];
    int length = std::snprintf(text, sizeof text, "%lld\n", static_cast<long long>(value));
    writer.write_run(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
  };
  write_line(tables.gop_index);
  for (int64_t i = 0; i <= tables.gop_index && !writer.failed(); ++i) {
    write_line(tables.attribute(i));
  }
  if (!writer.finish_output() || !file->commit()) {
    console.write_out(kWriteFailureMessage);
    return false;
  }
  return true;
}

}  // namespace tamrix
