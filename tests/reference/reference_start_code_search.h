// The start-code searches written the slow, obvious way: shift one byte at a
// time into the carried state and stop at the first byte after which it
// matches. The fast searches in src/stream must agree with these on every
// buffer, every split and every carried state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg/start_codes.h"

namespace tamrix::reference {

inline size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if ((state & kPrefixMask) == kStartCodePrefix) return i + 1;
  }
  return n;
}

inline size_t find_start_code_end(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if ((state & kStartCodeHighMask) == kStartCodeBase) return i + 1;
  }
  return n;
}

}  // namespace tamrix::reference
