// GOP analysis file reader on arbitrary text. Input:
//   setup     bit 7: the file cannot be opened; bits 0-6: K, the number of
//             entries already in the table (each 0xA5) before the read, the
//             GOP index then being K - 1
//   max_read  0: reads return all they can; else at most this many bytes each
//   text      the file
//
// Invariants: lines are taken as a 256-byte line buffer takes them (at most
// 255 characters, up to and including a line feed); the GOP index is the
// first line's value saturated to 32 bits, or stays as it was when there is
// no first line; entry i is line i + 2 modulo 256 for the lines there are, up
// to the index; the table grows by no entry beyond the lines read, and every
// other entry keeps its value. The line parser agrees with a model on every
// line.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "captions/analysis_file.h"
#include "fuzz_support.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

constexpr uint8_t kPrefill = 0xA5;

// Decimal value of a line, saturated: white space, a sign, digits.
int64_t model_value(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= 9 && line[i] <= 13))) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  uint64_t magnitude = 0;
  const uint64_t cap = uint64_t{1} << 32;  // anything above 2^31 saturates either way
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(line[i] - '0');
    if (magnitude > cap) magnitude = cap;
  }
  int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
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
  size_t prefill = setup & 0x7F;

  testing::MemoryFileSystem fs;
  testing::MemoryConsole console;
  if (max_read != 0) fs.faults.max_read = max_read;
  put_file(fs, "in.ga", text);
  if (unopenable) fs.unopenable.insert("in.ga");
  GopTables tables;
  tables.attributes.assign(prefill, kPrefill);
  tables.gop_index = static_cast<int64_t>(prefill) - 1;
  const int64_t index_before = tables.gop_index;

  read_analysis(tables, fs, console, "in.ga");

  FUZZ_CHECK(console.err.empty());
  FUZZ_CHECK(fs.open_outputs == 0);
  if (unopenable) {
    FUZZ_CHECK(console.out == "Unable to open in.ga for input\n");
    FUZZ_CHECK(tables.gop_index == index_before);
    FUZZ_CHECK(tables.attributes == Bytes(prefill, kPrefill));
    return 0;
  }
  FUZZ_CHECK(console.out.empty());

  std::vector<std::string> lines = model_lines(text);
  for (const std::string& line : lines) {
    FUZZ_CHECK(parse_analysis_line(line) == model_value(line));
  }
  if (lines.empty()) {
    FUZZ_CHECK(tables.gop_index == index_before);
    FUZZ_CHECK(tables.attributes == Bytes(prefill, kPrefill));
    return 0;
  }
  int64_t last = model_value(lines[0]);
  FUZZ_CHECK(tables.gop_index == last);
  size_t entries = 0;
  if (last >= 0) {
    entries = lines.size() - 1;
    if (static_cast<uint64_t>(last) + 1 < entries) entries = static_cast<size_t>(last) + 1;
  }
  FUZZ_CHECK(tables.attributes.size() == (entries > prefill ? entries : prefill));
  for (size_t i = 0; i < tables.attributes.size(); ++i) {
    uint8_t expected = i < entries ? static_cast<uint8_t>(model_value(lines[i + 1]) & 0xFF)
                                   : kPrefill;
    FUZZ_CHECK(tables.attributes[i] == expected);
  }
  return 0;
}
