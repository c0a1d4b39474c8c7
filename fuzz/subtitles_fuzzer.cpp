// SRT and WebVTT reading and writing, and the pop-on encoding of what they
// read. Input:
//   mode   bit 0: WebVTT, else SRT; bit 1: encode on data channel 2, else 1
//   rest   the subtitle file
//
// Invariants: every error and warning has a line of the file and a text;
// every cue read ends after it starts. What is read, written and read again
// reads without an error, has no more cues, and encodes to the same pairs as
// what was read the first time. Files whose cues run past kLatestEncodedMs
// are not encoded: their pairs would only be more null pairs, a megabyte of
// them for every hour.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caption_files/srt.h"
#include "caption_files/webvtt.h"
#include "fuzz_support.h"
#include "line21/encoder.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

constexpr int64_t kLatestEncodedMs = 10 * 60 * 1000;

// An issue names a line of the file, or the first of an empty one.
void check_issues(const std::vector<TextIssue>& issues, int lines) {
  for (const TextIssue& issue : issues) {
    FUZZ_CHECK(issue.line >= 0 && issue.line <= std::max(lines, 1));
    FUZZ_CHECK(!issue.text.empty());
  }
}

// The same cues, their source lines aside.
bool same_cues(const std::vector<Cue>& a, const std::vector<Cue>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].start_ms != b[k].start_ms || a[k].end_ms != b[k].end_ms || a[k].top != b[k].top ||
        a[k].lines.size() != b[k].lines.size()) {
      return false;
    }
    for (size_t i = 0; i < a[k].lines.size(); ++i) {
      const std::vector<TextSpan>& x = a[k].lines[i].spans;
      const std::vector<TextSpan>& y = b[k].lines[i].spans;
      if (x.size() != y.size() || a[k].lines[i].row != b[k].lines[i].row) return false;
      for (size_t j = 0; j < x.size(); ++j) {
        if (x[j].text != y[j].text || x[j].italic != y[j].italic ||
            x[j].underline != y[j].underline) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const uint8_t mode = in.byte();
  const bool webvtt = mode & 0x01;
  const int channel = mode & 0x02 ? 2 : 1;
  const Bytes rest = in.rest();
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

  auto read = [webvtt](std::string_view t) { return webvtt ? read_webvtt(t) : read_srt(t); };
  const SubtitleReadResult first = read(text);
  const int lines = static_cast<int>(split_lines(text).size());
  check_issues(first.errors, lines);
  check_issues(first.warnings, lines);
  bool encodable = true;
  for (const Cue& cue : first.cues) {
    FUZZ_CHECK(cue.end_ms > cue.start_ms);
    FUZZ_CHECK(cue.start_ms >= 0);
    FUZZ_CHECK(cue.source_line >= 1 && cue.source_line <= lines);
    encodable = encodable && cue.end_ms <= kLatestEncodedMs;
  }

  const std::string written = webvtt ? write_webvtt(first.cues) : write_srt(first.cues);
  const SubtitleReadResult again = read(written);
  FUZZ_CHECK(again.errors.empty());
  FUZZ_CHECK(again.warnings.empty());
  FUZZ_CHECK(again.cues.size() <= first.cues.size());
  if (!encodable) return 0;
  const EncodedCaptions encoded = encode_pop_on(first.cues, channel);
  // Cues read back as they were encode as they did; only cues that changed
  // on the way (rows or cues without text left out, markup recast) need a
  // second encoding.
  if (same_cues(first.cues, again.cues)) return 0;
  FUZZ_CHECK(encoded.pairs == encode_pop_on(again.cues, channel).pairs);
  return 0;
}
