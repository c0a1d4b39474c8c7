#include "captions/analysis_file.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "stream/output_writer.h"
#include "stream/stream_constants.h"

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

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t parse_analysis_line(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  // Accumulate as a negative number so that the lowest value fits too.
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 - (line[i] - '0');
    if (value < kLowest) value = kLowest;  // saturated; later digits keep it there
  }
  if (!negative) value = value == kLowest ? std::numeric_limits<int32_t>::max() : -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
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
    tables.gop_index = parse_analysis_line(line);
    for (int64_t i = 0; i <= tables.gop_index; ++i) {
      if (!lines.next_line(line)) break;
      tables.attribute_entry(i) = static_cast<uint8_t>(parse_analysis_line(line));
    }
  }
  if (lines.failed()) {
    // A damaged file would silently leave the GOPs behind without records.
    console.write_out("Unable to read from file " + name + ".\n");
    return false;
  }
  return true;
}

bool write_analysis_file(const GopTables& tables, FileSystem& files, Console& console,
                         const std::string& name) {
  std::unique_ptr<OutputFile> file = files.open_for_writing(name);
  if (!file) {
    console.print("Unable to open " + name + " for output");
    return false;
  }
  OutputWriter writer(console);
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
  if (!writer.finish_output()) return false;
  if (!file->commit()) {
    console.write_out("Error writing to output file.");
    return false;
  }
  return true;
}

}  // namespace tamrix
