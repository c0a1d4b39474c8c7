// SCC reading, placing and writing. Input:
//   mode      bit 0: the rest is pairs (two bytes each, first byte high),
//             else SCC text; bit 1: write drop-frame timecodes
//   start     three bytes, big-endian: for pairs, the frame of the video's
//             first frame, modulo a day of frames; for text, how many frames
//             (modulo 4096) it lies before the first line read
//   rest      the SCC text or the pairs
//
// Invariants: read_scc never fails without saying why; every line it reads
// has a frame within a day. What is
// placed, written and read back gives the same pairs, trailing null pairs
// aside, as long as the last pair falls within a day (later timecodes cannot
// be written); the written text reads without a warning.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caption_files/scc.h"
#include "caption_files/text_lines.h"
#include "caption_files/timecode.h"
#include "fuzz_support.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

constexpr uint16_t kNull = 0x8080;
// Real frames of a day of drop-frame labels, the shorter kind of day.
constexpr int64_t kFramesOfADay = 24 * kDropFramesPerHour;
constexpr int64_t kMostFramesBefore = 4096;
constexpr int64_t kWidestSpan = 1 << 16;

std::vector<uint16_t> without_trailing_nulls(std::vector<uint16_t> pairs) {
  while (!pairs.empty() && pairs.back() == kNull) pairs.pop_back();
  return pairs;
}

void check_round_trip(const std::vector<uint16_t>& pairs, int64_t start, bool drop_frame) {
  if (start + static_cast<int64_t>(pairs.size()) > kFramesOfADay) return;
  const std::string text = write_scc(pairs, start, drop_frame);
  const SccReadResult again = read_scc(text);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(again.warnings.empty());
  const SccPlacement placed = place_scc(again.lines, start);
  FUZZ_CHECK(placed.pairs == without_trailing_nulls(pairs));
  // Nothing of what was written is pushed or dropped.
  for (const TextIssue& warning : placed.warnings) {
    FUZZ_CHECK(warning.text.find("pushed") == std::string::npos);
    FUZZ_CHECK(warning.text.find("dropped") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const uint8_t mode = in.byte();
  const bool pairs_in = mode & 0x01;
  const bool drop_frame = mode & 0x02;
  int64_t start = in.byte();
  start = start << 8 | in.byte();
  start = (start << 8 | in.byte()) % kFramesOfADay;
  const Bytes rest = in.rest();

  if (pairs_in) {
    std::vector<uint16_t> pairs;
    for (size_t k = 0; k + 1 < rest.size(); k += 2) {
      pairs.push_back(static_cast<uint16_t>(rest[k] << 8 | rest[k + 1]));
    }
    check_round_trip(pairs, start, drop_frame);
    return 0;
  }

  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const SccReadResult read = read_scc(text);
  if (!read.ok) {
    FUZZ_CHECK(!read.error.text.empty());
    FUZZ_CHECK(read.error.line >= 0);
    return 0;
  }
  if (read.lines.empty()) return 0;
  int64_t first = read.lines[0].frame, last = first;
  for (const SccLine& line : read.lines) {
    FUZZ_CHECK(line.source_line >= 1);
    FUZZ_CHECK(line.frame >= 0 && line.frame < 24 * 3600 * kTimecodeFps);
    first = std::min(first, line.frame);
    last = std::max(last, line.frame);
  }
  // Lines hours apart would have every run place and write millions of null
  // pairs; the gaps themselves are nothing new.
  if (last - first > kWidestSpan) return 0;
  start = std::max<int64_t>(0, first - start % kMostFramesBefore);
  const SccPlacement placed = place_scc(read.lines, start);
  check_round_trip(placed.pairs, start, drop_frame);
  return 0;
}
