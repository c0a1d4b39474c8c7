#include "stream/start_code_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

}  // namespace

size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state) {
  // Prefixes that end in the first two bytes start in the carried state.
  if (n >= 1 && (state & 0xFFFF) == 0 && buf[0] == kStartCodePrefix) {
    state = shifted_state(state, buf, 1);
    return 1;
  }
  if (n >= 2 && (state & 0xFF) == 0 && buf[0] == 0 && buf[1] == kStartCodePrefix) {
    state = shifted_state(state, buf, 2);
    return 2;
  }
  // From here on a prefix lies wholly in the buffer: 00 00 01 starting at s.
  size_t s = 0;
#if defined(__SSE2__)
  // Sixteen starting positions at a time: three overlapping loads compared
  // with 00, 00 and 01. Real streams have a start code every few hundred
  // bytes, so this beats a memchr call per 01 byte.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; s + 18 <= n; s += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s + 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s + 2));
    __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                _mm_cmpeq_epi8(c, one));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) {
      size_t end = s + static_cast<size_t>(__builtin_ctz(mask)) + 3;
      state = shifted_state(state, buf, end);
      return end;
    }
  }
#else
  // A prefix ends in a 01 byte; memchr finds the candidates.
  while (s + 3 <= n) {
    const void* hit = std::memchr(buf + s + 2, kStartCodePrefix, n - s - 2);
    if (hit == nullptr) {
      s = n;
      break;
    }
    size_t one_at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf);
    if (buf[one_at - 1] == 0 && buf[one_at - 2] == 0) {
      state = shifted_state(state, buf, one_at + 1);
      return one_at + 1;
    }
    s = one_at - 1;
  }
#endif
  for (; s + 3 <= n; ++s) {
    if (buf[s] == 0 && buf[s + 1] == 0 && buf[s + 2] == kStartCodePrefix) {
      state = shifted_state(state, buf, s + 3);
      return s + 3;
    }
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
