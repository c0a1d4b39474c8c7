#include "stream/start_code_search.h"

#include <cstring>

#include "stream/stream_constants.h"

namespace tamrix {
namespace {

// `state` after shifting in buf[0, end), given its value before buf.
uint32_t shifted_state(uint32_t state, const uint8_t* buf, size_t end) {
  if (end >= 4) {
    return uint32_t{buf[end - 4]} << 24 | uint32_t{buf[end - 3]} << 16 |
           uint32_t{buf[end - 2]} << 8 | buf[end - 1];
  }
  for (size_t i = 0; i < end; ++i) state = state << 8 | buf[i];
  return state;
}

// The byte `back` places before buf[i], taken from `state` when it lies
// before the buffer.
uint8_t byte_before(const uint8_t* buf, size_t i, size_t back, uint32_t state) {
  if (i >= back) return buf[i - back];
  return static_cast<uint8_t>(state >> (8 * (back - i - 1)));
}

}  // namespace

size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state) {
  // A prefix ends in a 01 byte; memchr finds the candidates, and the two
  // bytes before each (from the buffer or from the carried state) decide.
  const uint8_t* p = buf;
  const uint8_t* end = buf + n;
  while (p < end) {
    const void* hit = std::memchr(p, kStartCodePrefix, static_cast<size_t>(end - p));
    if (hit == nullptr) break;
    size_t i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf);
    if (byte_before(buf, i, 1, state) == 0 && byte_before(buf, i, 2, state) == 0) {
      state = shifted_state(state, buf, i + 1);
      return i + 1;
    }
    p = buf + i + 1;
  }
  state = shifted_state(state, buf, n);
  return n;
}

size_t find_start_code_end(const uint8_t* buf, size_t n, uint32_t& state) {
  if (n == 0) return 0;
  // A prefix that ended in the previous buffer is completed by this one's
  // first byte.
  if ((state & kPrefixMask) == kStartCodePrefix) {
    state = state << 8 | buf[0];
    return 1;
  }
  size_t prefix_end = find_prefix_end(buf, n, state);
  if (prefix_end >= n) return n;  // any prefix at the very end waits for the next buffer
  state = state << 8 | buf[prefix_end];
  return prefix_end + 1;
}

}  // namespace tamrix
