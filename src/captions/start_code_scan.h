// The start-code walk shared by the frame-count and analysis passes: read a
// 32-bit word; if it is no start code, skip to the next byte-aligned 00 00 01
// and take the code byte behind it. A start code beginning in the last three
// bytes of such a word is passed over, as the format's older tools do. The
// walk ends at the end code, at the end of the input, or when `on_code` says.
#pragma once

#include <cstdint>

#include "stream/bit_reader.h"
#include "mpeg/start_codes.h"

namespace tamrix {

enum class ScanStep { kGoOn, kStop };

// Calls on_code(code) for each start code found; on_code may read further
// from the reader, and the bytes it reads are not examined for start codes.
// Each word read that is no start code goes first to on_word(word,
// real_bytes), real_bytes being how many of its four bytes came from the
// input: the word behind an extension start code is the extension's start.
//
// Where slice codes would change nothing, pass_slices() says so: the search
// then passes over those the walk would pass over without ever handing them
// to on_code, and the walk meets every other code just as before.
template <typename OnCode, typename OnWord, typename PassSlices>
void scan_start_codes(BitReader& reader, OnCode&& on_code, OnWord&& on_word,
                      PassSlices&& pass_slices) {
  for (;;) {
    const uint64_t past_end = reader.bytes_past_end();
    uint32_t code = reader.read_bits(32);
    if (!is_start_code(code)) {
      on_word(code, 4 - static_cast<int>(reader.bytes_past_end() - past_end));
      bool found = pass_slices() ? reader.find_prefix_past_slices()
                                 : reader.find_prefix(kStartCodePrefix, 24);
      if (!found) return;  // the input has ended
      code = kStartCodeBase | reader.read_bits(8);
    }
    if (on_code(code) == ScanStep::kStop) return;
    if (code == kEndCode || reader.input_ended()) return;
  }
}

template <typename OnCode, typename OnWord>
void scan_start_codes(BitReader& reader, OnCode&& on_code, OnWord&& on_word) {
  scan_start_codes(reader, on_code, on_word, [] { return false; });
}

template <typename OnCode>
void scan_start_codes(BitReader& reader, OnCode&& on_code) {
  scan_start_codes(reader, on_code, [](uint32_t, int) {});
}

}  // namespace tamrix
