// Start-code search over a buffer, as pure functions with carried state.
// `state` holds the last bytes scanned, the latest in the low byte; passing it
// from one buffer to the next finds a code split across the two. Each call
// behaves exactly like shifting the buffer into `state` one byte at a time and
// stopping at the first match, but skips through the buffer with memchr.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrix {

// Stops just past the first byte after which the low three bytes of `state`
// are 00 00 01. Returns that offset, or n when no prefix ends in buf[0, n).
// `state` ends holding the bytes up to the returned offset.
size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state);

// Stops just past the first byte after which all four bytes of `state` form
// a start code 00 00 01 xx. Returns that offset, or n when none ends in
// buf[0, n); `state` ends holding the bytes up to the returned offset.
size_t find_start_code_end(const uint8_t* buf, size_t n, uint32_t& state);

}  // namespace tamrix
