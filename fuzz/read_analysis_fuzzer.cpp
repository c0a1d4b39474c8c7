// GOP analysis file reader on arbitrary text. Input:
//   setup     bit 7: the file cannot be opened; bits 0-6 unused
//   max_read  0: reads return all they can; else at most this many bytes each
//   text      the file
//
// Invariants: lines are taken as a 256-byte line buffer takes them (at most
// 255 characters, up to and including a line feed). A file is accepted only
// when it is what the analysis could have written, give or take blanks, plus
// signs, leading zeros and CRs: then the GOP index is its first line and
// entry i its line i + 2, and writing the attributes back gives those lines
// in their plain form. Anything else (a line that is no number, a first line
// below -1, an entry outside 0-255, fewer entries than announced), and an
// empty file, give GOP index -1 and no entry.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/analysis_file.h"
#include "captions/record_layout.h"
#include "fuzz_support.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

// The number a line holds: blanks, a sign, digits, blanks, a CR, the line
// feed; nothing else, and nothing beyond 32 bits.
std::optional<int64_t> model_value(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t i = 0, end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  while (i < end && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = i < end && line[i] == '-';
  if (i < end && (line[i] == '+' || line[i] == '-')) ++i;
  if (i == end) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < end; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<uint64_t>(line[i] - '0');
    if (magnitude > (uint64_t{1} << 32)) return std::nullopt;
  }
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> model_lines(const Bytes& text) {
  std::vector<std::string> lines;
  std::string line;
  for (uint8_t c : text) {
    line.push_back(static_cast<char>(c));
    if (c == '\n' || line.size() == kAnalysisLineBuffer - 1) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  uint8_t setup = in.byte();
  uint8_t max_read = in.byte();
  Bytes text = in.rest();
  bool unopenable = setup & 0x80;

  testing::MemoryFileSystem fs;
  if (max_read != 0) fs.faults.max_read = max_read;
  put_file(fs, "in.ga", text);
  if (unopenable) fs.unopenable.insert("in.ga");

  const AnalysisRead read = read_analysis(fs, "in.ga");
  const GopAttributes& got_attributes = read.attributes;

  FUZZ_CHECK(fs.open_outputs == 0);
  if (unopenable) {
    FUZZ_CHECK(read.status.fault() == Fault::kCannotOpen);
    FUZZ_CHECK(got_attributes.last_gop == -1 && got_attributes.bytes.empty());
    return 0;
  }
  FUZZ_CHECK(read.status.ok());

  std::vector<std::string> lines = model_lines(text);
  for (const std::string& line : lines) {
    std::optional<int32_t> got = parse_analysis_line(line);
    std::optional<int64_t> want = model_value(line);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (got) FUZZ_CHECK(*got == *want);
  }
  std::optional<int64_t> last = lines.empty() ? std::nullopt : model_value(lines[0]);
  bool usable = last && *last >= -1 && *last + 2 <= static_cast<int64_t>(lines.size());
  for (int64_t i = 1; usable && i <= *last + 1; ++i) {
    std::optional<int64_t> entry = model_value(lines[static_cast<size_t>(i)]);
    usable = entry && *entry >= 0 && *entry <= 255;
  }
  if (!usable || *last == -1) {
    FUZZ_CHECK(got_attributes.last_gop == -1);
    FUZZ_CHECK(got_attributes.bytes.empty());
    return 0;
  }
  FUZZ_CHECK(got_attributes.last_gop == *last);
  // What was accepted is what the analysis writes for these attributes.
  FUZZ_CHECK(write_analysis_file(fs, "back.ga", got_attributes).ok());
  std::vector<std::string> written = model_lines(fs.files["back.ga"]);
  FUZZ_CHECK(static_cast<int64_t>(written.size()) == *last + 2);
  for (size_t i = 0; i < written.size(); ++i) {
    FUZZ_CHECK(written[i] == std::to_string(*model_value(lines[i])) + "\n");
  }
  return 0;
}
