#include "stream/start_code_search.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__SSE2__)
#include <emmintrin.h>
#define TAMRIX_SSE2_KERNEL 1
#if defined(__GNUC__)
#include <immintrin.h>
#define TAMRIX_AVX2_KERNEL 1
#endif
#endif
#endif


namespace tamrix {
namespace {

constexpr uint32_t kFreshState = ~uint32_t{0};

// Which prefixes a kernel goes on past instead of stopping at.
enum class Slices : uint8_t {
  kStop,        // none: the first prefix stops the search
  kPass,        // every prefix that a slice code byte follows inside the buffer
  kPassAsWalk,  // those slices the passes' walk would pass over to the same place
  kPassBeforeWord,  // those with a word and a byte more behind their code in the buffer
};

// A kernel finds the first 00 00 01 lying wholly in buf[0, n) and returns
// the offset just past it, or n when there is none, going on past the slice
// codes `slices` names. No prefix can begin within a passed code (its 01 and
// its code byte are not 00), so the search simply goes on with the next
// candidate.
using Kernel = size_t (*)(const uint8_t* buf, size_t n, Slices slices);

inline bool prefix_at(const uint8_t* at) {
  return at[0] == 0 && at[1] == 0 && at[2] == kStartCodePrefix;
}

// The walk reads the word behind each code and, when it is no start code,
// searches on behind that word: a prefix that begins in its last three bytes
// is never seen. Passing a slice code silently is only the walk's own result
// when no prefix begins there, which takes seven bytes behind the code byte
// to know; otherwise the caller gets the slice code and walks on itself.
inline bool walk_passes(const uint8_t* buf, size_t n, size_t end) {
  if (end + 7 > n) return false;
  const uint8_t* word = buf + end + 1;
  return !prefix_at(word + 1) && !prefix_at(word + 2) && !prefix_at(word + 3);
}

// True when the prefix ending at `end` is passed over.
inline bool passes_over(const uint8_t* buf, size_t n, size_t end, Slices slices) {
  if (slices == Slices::kStop || end >= n || !is_slice_start_code(kStartCodeBase | buf[end])) {
    return false;
  }
  switch (slices) {
    case Slices::kPassAsWalk:
      return walk_passes(buf, n, end);
    case Slices::kPassBeforeWord:
      // The copy reads a word behind every code; where the input may end
      // inside it, the copy's own way with the last bytes must decide.
      return end + 5 < n;
    default:
      return true;
  }
}

// A prefix ends in a 01 byte; memchr finds the candidates.
size_t prefix_end_portable(const uint8_t* buf, size_t n, Slices slices) {
  size_t s = 0;  // the first position where a prefix may start
  while (s + 3 <= n) {
    const void* hit = std::memchr(buf + s + 2, kStartCodePrefix, n - s - 2);
    if (hit == nullptr) return n;
    size_t one_at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf);
    if (buf[one_at - 1] == 0 && buf[one_at - 2] == 0) {
      if (!passes_over(buf, n, one_at + 1, slices)) return one_at + 1;
      s = one_at + 2;
    } else {
      s = one_at - 1;
    }
  }
  return n;
}

#if defined(TAMRIX_SSE2_KERNEL)
// Prefixes starting at s or later, one position at a time: the tails that
// the wide steps leave.
size_t prefix_end_bytewise(const uint8_t* buf, size_t n, size_t s, Slices slices) {
  for (; s + 3 <= n; ++s) {
    if (buf[s] == 0 && buf[s + 1] == 0 && buf[s + 2] == kStartCodePrefix) {
      if (!passes_over(buf, n, s + 3, slices)) return s + 3;
      s += 3;
    }
  }
  return n;
}

// Sixteen starting positions at a time from s: three overlapping loads
// compared with 00, 00 and 01.
size_t prefix_end_sse2_from(const uint8_t* buf, size_t n, size_t s, Slices slices) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; s + 18 <= n; s += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s + 1));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + s + 2));
    __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                _mm_cmpeq_epi8(c, one));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0;
         mask &= mask - 1) {
      size_t end = s + static_cast<size_t>(__builtin_ctz(mask)) + 3;
      if (!passes_over(buf, n, end, slices)) return end;
    }
  }
  return prefix_end_bytewise(buf, n, s, slices);
}

size_t prefix_end_sse2(const uint8_t* buf, size_t n, Slices slices) {
  return prefix_end_sse2_from(buf, n, 0, slices);
}
#endif

#if defined(TAMRIX_AVX2_KERNEL)
// 128 starting positions a sieve step, then 64 a pair step where the sieve
// lets something through. Coded picture data rarely holds 00 01, so a pair
// step first looks for that pair (the second and third bytes of a prefix)
// and only on a hit for the 00 before it: two loads and compares per 32
// positions. Passing over slices, the pair must also be followed by a code
// byte that is no slice's: a hit at every slice code would be a branch taken
// at random, dearer than the three more instructions. (Masks of the 00
// bytes shifted and combined in scalar registers were slower: the carry from
// one step to the next is a chain of dependent instructions.)
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// One copy of the kernel per way of passing slices, so that each copy's
// steps carry only their own way's instructions.
template <Slices slices>
__attribute__((target("avx2"))) size_t prefix_end_avx2_for(const uint8_t* buf, size_t n) {
  // Passing slices as the walk does, or before a word, needs every prefix as
  // a candidate: they are sorted out below.
  constexpr bool past_slices = slices == Slices::kPass;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  // The other code bytes, 00 and B0 to FF, are those that adding 256 - B0
  // (mod 256) takes to at most 256 - B0, where 00 lands.
  constexpr uint8_t kFirstOtherCodeByte = static_cast<uint8_t>(kLastSliceStartCode) + 1;
  const __m256i shift = _mm256_set1_epi8(static_cast<char>(0 - kFirstOtherCodeByte));
  // Byte i of the result is set where at[i + 1] and at[i + 2] are 00 01
  // (and at[i + 3] is no slice's code byte, when passing over slices).
  auto pairs_at = [&](const uint8_t* at) __attribute__((target("avx2"))) {
    __m256i pair = _mm256_and_si256(_mm256_cmpeq_epi8(load32(at + 1), zero),
                                    _mm256_cmpeq_epi8(load32(at + 2), one));
    if constexpr (!past_slices) return pair;
    __m256i code = _mm256_add_epi8(load32(at + 3), shift);
    return _mm256_and_si256(pair, _mm256_cmpeq_epi8(_mm256_min_epu8(code, shift), code));
  };
  // The other code bytes among 32 positions, from `at`.
  auto others_at = [&](const uint8_t* at) __attribute__((target("avx2"))) {
    __m256i code = _mm256_add_epi8(load32(at), shift);
    return _mm256_cmpeq_epi8(_mm256_min_epu8(code, shift), code);
  };
  // The offset just past the first prefix of the 64 positions from s that
  // the search stops at, or kNoStop.
  constexpr size_t kNoStop = ~size_t{0};
  auto stop_in_step = [&](size_t s) __attribute__((target("avx2"), always_inline)) {
    __m256i low = pairs_at(buf + s);
    __m256i high = pairs_at(buf + s + 32);
    __m256i pairs = _mm256_or_si256(low, high);
    if (_mm256_testz_si256(pairs, pairs)) return kNoStop;
    low = _mm256_and_si256(low, _mm256_cmpeq_epi8(load32(buf + s), zero));
    high = _mm256_and_si256(high, _mm256_cmpeq_epi8(load32(buf + s + 32), zero));
    uint64_t mask = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low))} |
                    uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
    if constexpr (slices == Slices::kStop || slices == Slices::kPass) {
      return mask != 0 ? s + static_cast<size_t>(__builtin_ctzll(mask)) + 3 : kNoStop;
    }
    if constexpr (slices == Slices::kPassAsWalk) {
      // Stops: a prefix of another code, a slice with a prefix beginning
      // five to seven positions on (in the word behind it), and a slice too
      // near the step's end to tell, which is looked at byte by byte.
      const uint64_t others =
          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(others_at(buf + s + 3)))} |
          uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(others_at(buf + s + 35)))} << 32;
      const uint64_t slice_hits = mask & ~others;
      const uint64_t hidden = slice_hits & (mask >> 5 | mask >> 6 | mask >> 7);
      const uint64_t unsure = slice_hits & ~hidden & (~uint64_t{0} << 57);
      for (uint64_t stops = (mask & others) | hidden | unsure; stops != 0; stops &= stops - 1) {
        const uint64_t bit = stops & (0 - stops);
        size_t end = s + static_cast<size_t>(__builtin_ctzll(stops)) + 3;
        if ((bit & unsure) == 0 || !passes_over(buf, n, end, slices)) return end;
      }
      return kNoStop;
    }
    for (; mask != 0; mask &= mask - 1) {
      size_t end = s + static_cast<size_t>(__builtin_ctzll(mask)) + 3;
      if (!passes_over(buf, n, end, slices)) return end;
    }
    return kNoStop;
  };
  // A step reads 66 bytes; the code bytes behind its prefixes one more.
  constexpr size_t reach = slices == Slices::kStop ? 66 : 67;
  size_t s = 0;
  // 128 positions go first through a cheaper sieve, one load, AND and
  // compare per 32 of them, that lets through every prefix. A prefix at
  // an even distance from s fills a 16-bit word of the loads with 00 00;
  // one at an odd distance fills the next word with 00 01. Read
  // little-endian, those are the words 0000 and 0100, the two that FEFF
  // masks to zero. The odd prefix at s + 127 reaches the word at s + 128,
  // checked apart. Coded data holds such a word by chance about once in a
  // thousand steps, so a sieve step costs about what one pair step does for
  // twice the positions; a hit (nearly always a real prefix, often a slice's)
  // hands its 128 positions to two pair steps.
  constexpr uint16_t kPrefixWordMask = 0xFEFF;
  const __m256i word_mask = _mm256_set1_epi16(static_cast<short>(kPrefixWordMask));
  auto sieve_hits = [&](const uint8_t* at) __attribute__((target("avx2"), always_inline)) {
    __m256i hits = _mm256_cmpeq_epi16(_mm256_and_si256(load32(at), word_mask), zero);
    for (size_t k = 32; k < 128; k += 32) {
      hits = _mm256_or_si256(
          hits, _mm256_cmpeq_epi16(_mm256_and_si256(load32(at + k), word_mask), zero));
    }
    return !_mm256_testz_si256(hits, hits) || (at[128] | (at[129] & 0xFE)) == 0;
  };
  for (; s + 64 + reach <= n; s += 128) {
    if (!sieve_hits(buf + s)) continue;
    for (size_t half : {s, s + 64}) {
      size_t end = stop_in_step(half);
      if (end != kNoStop) return end;
    }
  }
  for (; s + reach <= n; s += 64) {
    size_t end = stop_in_step(s);
    if (end != kNoStop) return end;
  }
  return prefix_end_sse2_from(buf, n, s, slices);
}

size_t prefix_end_avx2(const uint8_t* buf, size_t n, Slices slices) {
  switch (slices) {
    case Slices::kStop:
      return prefix_end_avx2_for<Slices::kStop>(buf, n);
    case Slices::kPass:
      return prefix_end_avx2_for<Slices::kPass>(buf, n);
    case Slices::kPassAsWalk:
      return prefix_end_avx2_for<Slices::kPassAsWalk>(buf, n);
    case Slices::kPassBeforeWord:
      return prefix_end_avx2_for<Slices::kPassBeforeWord>(buf, n);
  }
  return n;
}
#endif

Kernel kernel_for(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::kPortable:
      return &prefix_end_portable;
    case SearchKernel::kSse2:
#if defined(TAMRIX_SSE2_KERNEL)
      return &prefix_end_sse2;
#else
      return nullptr;
#endif
    case SearchKernel::kAvx2:
#if defined(TAMRIX_AVX2_KERNEL)
      return __builtin_cpu_supports("avx2") ? &prefix_end_avx2 : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

SearchKernel fastest_kernel() {
  for (SearchKernel kernel : {SearchKernel::kAvx2, SearchKernel::kSse2}) {
    if (kernel_for(kernel) != nullptr) return kernel;
  }
  return SearchKernel::kPortable;
}

// Chosen at the first search, not by a static initialiser, so that a search
// run from another static initialiser finds one. Changed only between
// searches (tests).
std::atomic<Kernel> g_kernel{nullptr};
std::atomic<SearchKernel> g_kernel_name{SearchKernel::kPortable};

Kernel current_kernel() {
  Kernel kernel = g_kernel.load(std::memory_order_relaxed);
  if (kernel != nullptr) return kernel;
  use_search_kernel(fastest_kernel());
  return g_kernel.load(std::memory_order_relaxed);
}

// The state after buf[0, n) where slice codes were passed over: started
// afresh behind the last one if it ends among the last four bytes (further
// back, the last four bytes are the state either way).
uint32_t state_past_slices(uint32_t state, const uint8_t* buf, size_t n) {
  // (Only for Slices::kPass: passing as the walk does leaves at least six
  // bytes behind a passed code, so the last four are the state either way.)
  for (size_t back = 0; back <= 3 && back + 4 <= n; ++back) {
    const uint8_t* code = buf + n - back - 4;
    if (code[0] == 0 && code[1] == 0 && code[2] == kStartCodePrefix &&
        is_slice_start_code(kStartCodeBase | code[3])) {
      return shifted_state(kFreshState, buf + n - back, back);
    }
  }
  return shifted_state(state, buf, n);
}

// find_prefix_end, passing over the slice codes `slices` names that lie
// wholly in the buffer (with Slices::kPass, the state started afresh behind each).
size_t prefix_end(const uint8_t* buf, size_t n, uint32_t& state, Slices slices) {
  // Prefixes that end in the first two bytes start in the carried state.
  if (n >= 1 && (state & 0xFFFF) == 0 && buf[0] == kStartCodePrefix) {
    state = shifted_state(state, buf, 1);
    return 1;
  }
  if (n >= 2 && (state & 0xFF) == 0 && buf[0] == 0 && buf[1] == kStartCodePrefix) {
    state = shifted_state(state, buf, 2);
    return 2;
  }
  // From here on a prefix lies wholly in the buffer. A prefix found is
  // followed by its code byte, which leaves only the prefix in the state:
  // whether a slice code stood just before it does not show.
  size_t end = current_kernel()(buf, n, slices);
  state = slices == Slices::kPass && end == n ? state_past_slices(state, buf, n)
                                              : shifted_state(state, buf, end);
  return end;
}

size_t start_code_end(const uint8_t* buf, size_t n, uint32_t& state, Slices slices) {
  if (n == 0) return 0;
  // A prefix that ended in the previous buffer is completed by this one's
  // first byte.
  if ((state & kPrefixMask) == kStartCodePrefix) {
    state = state << 8 | buf[0];
    return 1;
  }
  size_t end = prefix_end(buf, n, state, slices);
  if (end >= n) return n;  // any prefix at the very end waits for the next buffer
  state = state << 8 | buf[end];
  return end + 1;
}

}  // namespace

uint32_t shifted_state(uint32_t state, const uint8_t* buf, size_t end) {
  if (end >= 4) {
    return uint32_t{buf[end - 4]} << 24 | uint32_t{buf[end - 3]} << 16 |
           uint32_t{buf[end - 2]} << 8 | buf[end - 1];
  }
  for (size_t i = 0; i < end; ++i) state = state << 8 | buf[i];
  return state;
}

bool search_kernel_available(SearchKernel kernel) { return kernel_for(kernel) != nullptr; }

bool use_search_kernel(SearchKernel kernel) {
  Kernel chosen = kernel_for(kernel);
  if (chosen == nullptr) return false;
  g_kernel_name.store(kernel, std::memory_order_relaxed);
  g_kernel.store(chosen, std::memory_order_relaxed);
  return true;
}

SearchKernel search_kernel() {
  current_kernel();
  return g_kernel_name.load(std::memory_order_relaxed);
}

size_t find_prefix_end(const uint8_t* buf, size_t n, uint32_t& state) {
  return prefix_end(buf, n, state, Slices::kStop);
}

size_t find_prefix_end_as_walk_past_slices(const uint8_t* buf, size_t n, uint32_t& state) {
  return prefix_end(buf, n, state, Slices::kPassAsWalk);
}

size_t find_start_code_end(const uint8_t* buf, size_t n, uint32_t& state) {
  return start_code_end(buf, n, state, Slices::kStop);
}

size_t find_start_code_end_for_copy(const uint8_t* buf, size_t n, uint32_t& state) {
  return start_code_end(buf, n, state, Slices::kPassBeforeWord);
}

size_t find_start_code_end_past_slices(const uint8_t* buf, size_t n, uint32_t& state) {
  // The kernel passes over the codes inside the buffer; this loop over the
  // ones that begin in the carried state or straddle a kernel's stop.
  size_t at = 0;
  while (at < n) {
    at += start_code_end(buf + at, n - at, state, Slices::kPass);
    if (!is_slice_start_code(state)) break;
    state = kFreshState;
  }
  return at;
}

}  // namespace tamrix
