// The line-21 decoder on arbitrary pairs, and the encoder and decoder on the
// cues of a subtitle file. Input:
//   mode   bit 0: the rest is an SRT file, else pairs; bit 1: data channel 2,
//          else 1; bit 2: each pair follows a byte whose low four bits are
//          frames skipped before it; bit 3: take the cues after every pair
//   rest   the pairs (first byte high) or the SRT file
//
// Invariants of the decoder, whatever it is given: the cues come out in
// order of their start, each ending no earlier than it starts, with 1 to 15
// rows in screen order, each row within rows 1 to 15 and at most 32
// characters wide. And a round trip: when the encoder reports nothing (no
// character replaced, no cue split, late or left out) and no cues overlap,
// decoding its pairs gives back every cue, starting on its frame, with the
// text it had as the character set sends it; the encoder's wrapping and
// style changes move spaces, so the texts are compared without them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "caption_files/srt.h"
#include "caption_files/timecode.h"
#include "fuzz_support.h"
#include "line21/charset.h"
#include "line21/decoder.h"
#include "line21/encoder.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

// Encoding cues hours out only adds null pairs; a mebibyte an hour would
// slow every run.
constexpr int64_t kLatestEncodedMs = 10 * 60 * 1000;
constexpr int kMostRows = 15;
constexpr int kMostColumns = 32;

size_t code_points(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

// The text of the cue as the screen shows it, without spaces: decoded cues
// as they stand, cues read from a file character by character as the
// character set sends them (tabs as spaces, invisible characters dropped,
// accents combined), a mapping that has tests of its own. A line feed in a
// line's text (an entity such as &#10; gives one) starts a row of its own and
// a CR is dropped, as the encoder does: neither is a character sent.
std::string text_without_spaces(const Cue& cue, bool decoded) {
  std::string text, out;
  for (const CueLine& line : cue.lines) {
    std::string plain = plain_text(line);
    if (decoded) {
      text += plain;
      continue;
    }
    std::erase(plain, '\r');
    std::string_view rest = plain;
    for (;;) {
      const size_t feed = rest.find('\n');
      for (const CharacterCode& code : encode_text(rest.substr(0, feed)).codes) {
        text += character_text(code);
      }
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

class CheckedDecoder {
 public:
  explicit CheckedDecoder(int channel) : decoder_(channel) {}
  void push(int64_t frame, uint16_t pair) { decoder_.push(frame, pair); }
  void finish(int64_t frame) { decoder_.finish(frame); }

  // Takes the cues completed so far and checks each.
  void take() {
    for (Cue& cue : decoder_.take_cues()) {
      FUZZ_CHECK(cue.end_ms >= cue.start_ms);
      FUZZ_CHECK(cue.start_ms >= last_start_);
      last_start_ = cue.start_ms;
      FUZZ_CHECK(!cue.lines.empty() && cue.lines.size() <= kMostRows);
      int row_before = 0;
      for (const CueLine& line : cue.lines) {
        FUZZ_CHECK(line.row > row_before && line.row <= kMostRows);
        row_before = line.row;
        FUZZ_CHECK(code_points(plain_text(line)) <= kMostColumns);
      }
      cues.push_back(std::move(cue));
    }
  }

  std::vector<Cue> cues;

 private:
  Line21Decoder decoder_;
  int64_t last_start_ = 0;
};

// Start frames and texts of cues, in order of their start, a cue with the
// text of the one before it taken as part of that one (the decoder cannot
// tell them apart when one follows the other on the same frame).
using Shown = std::vector<std::pair<int64_t, std::string>>;

void add_shown(Shown& out, int64_t frame, std::string text) {
  if (text.empty()) return;
  if (!out.empty() && out.back().second == text) return;
  out.emplace_back(frame, std::move(text));
}

void check_round_trip(std::string_view text, int channel) {
  const std::vector<Cue> cues = read_srt(text).cues;
  // Each cue's text is worked out once: on cues of many lines it is a good
  // part of the run.
  std::vector<std::string> texts;
  std::vector<std::pair<int64_t, int64_t>> spans;
  texts.reserve(cues.size());
  for (const Cue& cue : cues) {
    if (cue.end_ms > kLatestEncodedMs) return;
    texts.push_back(text_without_spaces(cue, false));
    if (texts.back().empty()) continue;
    spans.emplace_back(line21_frame_at(cue.start_ms), line21_frame_at(cue.end_ms));
  }
  std::sort(spans.begin(), spans.end());
  for (size_t k = 1; k < spans.size(); ++k) {
    if (spans[k].first < spans[k - 1].second) return;
  }
  const EncodedCaptions encoded = encode_pop_on(cues, channel);
  if (!encoded.warnings.empty()) return;

  CheckedDecoder decoder(channel);
  for (size_t k = 0; k < encoded.pairs.size(); ++k) {
    decoder.push(static_cast<int64_t>(k), encoded.pairs[k]);
  }
  decoder.finish(static_cast<int64_t>(encoded.pairs.size()));
  decoder.take();
  Shown decoded;
  for (const Cue& cue : decoder.cues) {
    add_shown(decoded, frame_of_ms(cue.start_ms), text_without_spaces(cue, true));
  }
  std::vector<size_t> order(cues.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cues[a].start_ms < cues[b].start_ms; });
  Shown expected;
  for (size_t k : order) {
    add_shown(expected, line21_frame_at(cues[k].start_ms), std::move(texts[k]));
  }
  FUZZ_CHECK(decoded == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const uint8_t mode = in.byte();
  const int channel = mode & 0x02 ? 2 : 1;
  if (mode & 0x01) {
    const Bytes rest = in.rest();
    check_round_trip(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()),
                     channel);
    return 0;
  }
  const bool gaps = mode & 0x04;
  const bool take_often = mode & 0x08;
  CheckedDecoder decoder(channel);
  int64_t frame = 0;
  while (in.left() >= (gaps ? 3u : 2u)) {
    if (gaps) frame += in.byte() & 0x0F;
    decoder.push(frame++, in.word16());
    if (take_often) decoder.take();
  }
  decoder.finish(frame);
  decoder.take();
  return 0;
}
