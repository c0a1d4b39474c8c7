// Start-code search over a buffer, as pure functions with carried state.
// `state` holds the last bytes scanned, the latest in the low byte; passing it
// from one buffer to the next finds a code split across the two. Each call
// behaves exactly like shifting the buffer into `state` one byte at a time and
// stopping at the first match, but skips through the buffer many bytes a step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrix {

// A start code is 00 00 01 followed by one code byte, read as a big-endian
// word; the code values themselves are the stream format's (mpeg/start_codes.h).
inline constexpr uint32_t kStartCodePrefix = 0x000001;    // 00 00 01
inline constexpr uint32_t kPrefixMask = 0x00FFFFFF;       // low three bytes
inline constexpr uint32_t kStartCodeHighMask = 0xFFFFFF00;  // prefix part of a word
inline constexpr uint32_t kStartCodeBase = 0x00000100;    // 00 00 01 00

// True when `word` is 00 00 01 xx.
constexpr bool is_start_code(uint32_t word) {
  return (word & kStartCodeHighMask) == kStartCodeBase;
}

// `state` after shifting in buf[0, end) one byte at a time.
uint32_t shifted_state(uint32_t state, const uint8_t* buf, size_t end);

// Stops just past the first byte after which the low three bytes of `state`
// are 00 00 01. Returns that offset, or n when no prefix ends in buf[0, n).
// `state` ends holding the bytes up to the returned offset.
size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state);

// Stops just past the first byte after which all four bytes of `state` form
// a start code 00 00 01 xx. Returns that offset, or n when none ends in
// buf[0, n); `state` ends holding the bytes up to the returned offset.
size_t find_start_code_end(const uint8_t* buf, size_t n, uint32_t& state);

// Slice start codes, 00 00 01 01 to 00 00 01 AF: the coded picture data,
// dozens of them a picture, between the headers a scan looks at.
inline constexpr uint32_t kFirstSliceStartCode = 0x00000101;
inline constexpr uint32_t kLastSliceStartCode = 0x000001AF;
constexpr bool is_slice_start_code(uint32_t word) {
  return word >= kFirstSliceStartCode && word <= kLastSliceStartCode;
}

// As find_start_code_end, but passes over slice start codes, each time
// going on with `state` started afresh (all ones) as the passes' walks do
// after every code, so that no byte of one code begins the next.
size_t find_start_code_end_past_slices(const uint8_t* buf, size_t n, uint32_t& state);

// As find_prefix_end, for the passes' walk, which reads the word behind each
// code and searches on behind it: passes over the slice codes that walk
// would pass over on the way to this same prefix, which are nearly all. A
// slice code it cannot be sure of (a prefix in the word behind it, or too
// near the buffer's end to tell) stops the search like any other code, so
// that the caller walks on from it.
size_t find_prefix_end_as_walk_past_slices(const uint8_t* buf, size_t n, uint32_t& state);

// As find_start_code_end, for a copy that reads the word behind each code it
// stops at: passes over the slice codes with at least five more bytes behind
// them in the buffer (a copy takes no action at a slice code, but where the
// input may end in the word behind one, the copy's own handling of its last
// bytes must see the code).
size_t find_start_code_end_for_copy(const uint8_t* buf, size_t n, uint32_t& state);

// How the searches step through a buffer: memchr for the 01 bytes, 16 bytes
// a step (SSE2), or 128 (AVX2). All give the same results; the fastest one
// the processor runs is chosen when the first search starts.
enum class SearchKernel { kPortable, kSse2, kAvx2 };

// Whether this build and this processor can run `kernel`.
bool search_kernel_available(SearchKernel kernel);
// Makes every later search use `kernel` (tests run each one); false, with
// nothing changed, when it is not available. Not for use during a search.
bool use_search_kernel(SearchKernel kernel);
SearchKernel search_kernel();

}  // namespace tamrix
