// The buffer searches against the byte-by-byte reference: same stopping
// offsets and same carried state, on random buffers thick with 00 and 01,
// from random carried states, and with the buffer cut in two at every point;
// each under every search kernel this machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "reference/reference_start_code_search.h"
#include "stream/start_code_search.h"
#include "support/random_stream.h"
#include "unit/search_kernel_param.h"

namespace tamrix::testing {
namespace {

using SearchFn = size_t (*)(const uint8_t*, size_t, uint32_t&);

// find_start_code_end_past_slices the slow way: a slice code found starts
// the state afresh and the search goes on.
size_t plain_start_code_end_past_slices(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if (!is_start_code(state)) continue;
    if (!is_slice_start_code(state)) return i + 1;
    state = ~uint32_t{0};
  }
  return n;
}

// find_start_code_end_for_copy the slow way: a slice code whose prefix lies
// in the buffer and which has five more bytes behind it is passed over.
size_t plain_start_code_end_for_copy(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if (!is_start_code(state)) continue;
    if (!is_slice_start_code(state) || i < 3 || i + 5 >= n) return i + 1;
  }
  return n;
}

struct Search {
  const char* name;
  SearchFn fast;
  SearchFn plain;
};

const Search kSearches[] = {
    {"find_prefix_end", &tamrix::find_prefix_end, &reference::find_prefix_end},
    {"find_start_code_end", &tamrix::find_start_code_end, &reference::find_start_code_end},
    {"find_start_code_end_past_slices", &tamrix::find_start_code_end_past_slices,
     &plain_start_code_end_past_slices},
    {"find_start_code_end_for_copy", &tamrix::find_start_code_end_for_copy,
     &plain_start_code_end_for_copy},
};

// Whether the state a search stopped with is what it stops for.
bool stops_for(const Search& search, uint32_t state) {
  if (search.fast == &tamrix::find_prefix_end) return (state & kPrefixMask) == kStartCodePrefix;
  if (search.fast == &tamrix::find_start_code_end) return is_start_code(state);
  if (search.fast == &tamrix::find_start_code_end_for_copy) return is_start_code(state);
  return is_start_code(state) && !is_slice_start_code(state);
}

// Each test runs under every kernel.
class StartCodeSearch : public UnderEachSearchKernel {};

// The offsets (from `base`) of every match found by calling `fn` again and
// again over buf, each call taking up where the last stopped. A call that
// runs to the end of its buffer has matched only if its state says so.
struct Walk {
  std::vector<size_t> stops;    // what each call returned, absolute
  std::vector<size_t> matches;  // the stops at which the state matched
};

void walk(const Search& search, SearchFn fn, const ByteVector& buf, uint32_t& state,
          size_t base, Walk& out) {
  size_t at = 0;
  while (at < buf.size()) {
    size_t used = fn(buf.data() + at, buf.size() - at, state);
    ASSERT_GE(used, size_t{1});
    ASSERT_LE(used, buf.size() - at);
    at += used;
    out.stops.push_back(base + at);
    bool matched = stops_for(search, state);
    if (matched) out.matches.push_back(base + at);
    // Stopping short of the end is only allowed at a match.
    if (at < buf.size()) {
      ASSERT_TRUE(matched);
    }
  }
}

// Carried states worth trying: the ones that hold part of a prefix, a whole
// prefix, a whole start code, and random ones.
uint32_t random_state(Rng& rng) {
  const uint32_t r = static_cast<uint32_t>(rng());
  switch (pick(rng, 0, 7)) {
    case 0: return r & 0xFFFFFF00;  // ends in 00
    case 1: return r & 0xFFFF0000;  // ends in 00 00
    case 2: return (r & 0xFF000000) | kStartCodePrefix;  // ends in 00 00 01
    case 3: return kStartCodeBase | (r & 0xFF);         // a whole start code
    case 4: return 0;
    case 5: return 0xFFFFFFFF;
    default: return r;
  }
}

TEST_P(StartCodeSearch, HandPickedBuffersAndCarriedStates) {
  struct Case {
    const char* edge;
    ByteVector bytes;
    uint32_t state;
    size_t prefix_end;  // find_prefix_end's stop
    size_t code_end;    // find_start_code_end's stop
  };
  const Case cases[] = {
      {"empty buffer", {}, 0, 0, 0},
      {"prefix completed by the first byte", {0x01, 0xB8}, 0xAAAA0000, 1, 2},
      {"prefix completed by the second byte", {0x00, 0x01, 0xB8}, 0xAAAAAA00, 2, 3},
      {"code byte is the first byte after a carried prefix", {0xB8, 0x00}, 0xAA000001, 2, 1},
      {"prefix in the last three bytes waits for the code byte", {0xAA, 0x00, 0x00, 0x01},
       0xFFFFFFFF, 4, 4},
      {"a run of zeros is passed over", {0x00, 0x00, 0x00, 0x00, 0x01, 0xB5}, 0xFFFFFFFF, 5, 6},
      {"00 01 alone is no prefix", {0x00, 0x01, 0x00, 0x01}, 0xFFFFFFFF, 4, 4},
      {"a whole carried start code is not found again", {0x47}, kGopStartCode, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    uint32_t state = c.state;
    EXPECT_EQ(tamrix::find_prefix_end(c.bytes.data(), c.bytes.size(), state), c.prefix_end);
    state = c.state;
    EXPECT_EQ(tamrix::find_start_code_end(c.bytes.data(), c.bytes.size(), state), c.code_end);
  }
}

TEST_P(StartCodeSearch, PassingOverSlicesStopsAtTheFirstOtherCodeWithTheStateAfresh) {
  struct Case {
    const char* edge;
    ByteVector bytes;
    uint32_t state;
    size_t end;
    uint32_t end_state;
  };
  const Case cases[] = {
      {"slice codes between two headers", {0x00, 0x00, 0x01, 0x05, 0xAA, 0x00, 0x00, 0x01, 0xB3},
       0xFFFFFFFF, 9, 0x000001B3},
      {"first and last slice codes, then the end code",
       {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0xAF, 0x00, 0x00, 0x01, 0xB9}, 0xFFFFFFFF, 12,
       kEndCode},
      {"the code after the last slice one is no slice",
       {0x00, 0x00, 0x01, 0xAF, 0x00, 0x00, 0x01, 0xB0}, 0xFFFFFFFF, 8, 0x000001B0},
      {"a picture code stops", {0x00, 0x00, 0x01, 0x00}, 0xFFFFFFFF, 4, kPictureStartCode},
      {"a carried prefix completed into a slice code", {0x05, 0x00, 0x00, 0x01, 0xB8}, 0xAA000001,
       5, kGopStartCode},
      {"zeros behind a slice code are carried from a fresh state",
       {0x00, 0x00, 0x01, 0x05, 0x00, 0x00}, 0xFFFFFFFF, 6, 0xFFFF0000},
      {"a prefix behind a slice code waits for its code byte",
       {0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x01}, 0xFFFFFFFF, 7, 0xFF000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    uint32_t state = c.state;
    EXPECT_EQ(find_start_code_end_past_slices(c.bytes.data(), c.bytes.size(), state), c.end);
    EXPECT_EQ(state, c.end_state);
  }
}

TEST_P(StartCodeSearch, MatchesTheByteByByteSearchOnRandomBuffersAndStates) {
  const uint64_t seed = announce_seed();
  constexpr int kBuffers = 4000;
  for (int i = 0; i < kBuffers; ++i) {
    Rng rng(case_seed(seed, 1, i));
    // Mostly short buffers (every position near an edge), some long enough
    // for the 16- and 64-byte steps to run many rounds.
    size_t n = pick(rng, 0, 7) == 0 ? pick(rng, 0, 2048) : pick(rng, 0, 80);
    unsigned zeros = static_cast<unsigned>(pick(rng, 0, 240));
    ByteVector buf = dense_bytes(rng, n, zeros, static_cast<unsigned>(pick(rng, 0, 255 - zeros)));
    uint32_t start = random_state(rng);
    for (const Search& search : kSearches) {
      SCOPED_TRACE(std::string(search.name) + " buffer " + std::to_string(i) + " of seed " +
                   std::to_string(seed));
      Walk fast, plain;
      uint32_t fast_state = start, plain_state = start;
      ASSERT_NO_FATAL_FAILURE(walk(search, search.fast, buf, fast_state, 0, fast));
      ASSERT_NO_FATAL_FAILURE(walk(search, search.plain, buf, plain_state, 0, plain));
      ASSERT_EQ(fast.stops, plain.stops);
      ASSERT_EQ(fast.matches, plain.matches);
      ASSERT_EQ(fast_state, plain_state);
    }
  }
}

// One code or near miss alone in filler without a 00 byte, at every offset
// of a buffer, so that every position of every wide step (and of the sieve
// before the steps) is where the one candidate falls.
TEST_P(StartCodeSearch, ALoneCodeOrNearMissIsFoundAtEveryOffset) {
  const ByteVector planted[] = {
      {0x00, 0x00, 0x01, 0xB3},  // another code
      {0x00, 0x00, 0x01, 0x05},  // a slice code
      {0x00, 0x01, 0x05},        // 00 01 without the first 00
      {0x00, 0x00, 0x02},        // 00 00 without the 01
  };
  Rng rng(11);
  ByteVector filler(420);
  for (uint8_t& byte : filler) byte = static_cast<uint8_t>(pick(rng, 1, 255));
  for (const ByteVector& piece : planted) {
    for (size_t at = 0; at + piece.size() <= filler.size(); ++at) {
      ByteVector buf = filler;
      std::copy(piece.begin(), piece.end(), buf.begin() + static_cast<ptrdiff_t>(at));
      for (const Search& search : kSearches) {
        SCOPED_TRACE(std::string(search.name) + " piece of " + std::to_string(piece.size()) +
                     " bytes at " + std::to_string(at));
        Walk fast, plain;
        uint32_t fast_state = ~uint32_t{0}, plain_state = ~uint32_t{0};
        ASSERT_NO_FATAL_FAILURE(walk(search, search.fast, buf, fast_state, 0, fast));
        ASSERT_NO_FATAL_FAILURE(walk(search, search.plain, buf, plain_state, 0, plain));
        ASSERT_EQ(fast.stops, plain.stops);
        ASSERT_EQ(fast_state, plain_state);
      }
    }
  }
}

// Picture data as the slice-passing search meets it: slice codes a few to a
// few hundred bytes apart, now and then another code, zero runs, filler
// that seldom holds 00, so that one wide step holds several codes of both
// kinds.
ByteVector slice_run(Rng& rng, size_t length) {
  ByteVector out;
  while (out.size() < length) {
    switch (pick(rng, 0, 9)) {
      case 0:
        out.insert(out.end(), {0x00, 0x00, 0x01});
        out.push_back(pick(rng, 0, 3) == 0 ? 0x00 : static_cast<uint8_t>(pick(rng, 0xB0, 0xFF)));
        break;
      case 1:
        out.insert(out.end(), pick(rng, 1, 4), 0x00);
        break;
      case 2:
      case 3:
      case 4:
        append_dense_bytes(rng, out, pick(rng, 0, 90), 4, 4);
        break;
      default:
        out.insert(out.end(), {0x00, 0x00, 0x01});
        out.push_back(static_cast<uint8_t>(pick(rng, kFirstSliceStartCode & 0xFF,
                                                kLastSliceStartCode & 0xFF)));
        break;
    }
  }
  out.resize(length);
  return out;
}

TEST_P(StartCodeSearch, PassingOverSlicesMatchesTheByteByByteSearchOnSliceRuns) {
  const uint64_t seed = announce_seed();
  const Search& search = kSearches[2];  // find_start_code_end_past_slices
  constexpr int kBuffers = 1500;
  for (int i = 0; i < kBuffers; ++i) {
    SCOPED_TRACE("buffer " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 3, i));
    ByteVector buf = slice_run(rng, pick(rng, 0, 3000));
    const uint32_t start = random_state(rng);
    Walk fast, plain;
    uint32_t fast_state = start, plain_state = start;
    ASSERT_NO_FATAL_FAILURE(walk(search, search.fast, buf, fast_state, 0, fast));
    ASSERT_NO_FATAL_FAILURE(walk(search, search.plain, buf, plain_state, 0, plain));
    ASSERT_EQ(fast.stops, plain.stops);
    ASSERT_EQ(fast_state, plain_state);
  }
}

TEST_P(StartCodeSearch, ABufferCutInTwoAnywhereFindsWhatTheWholeBufferFinds) {
  const uint64_t seed = announce_seed();
  constexpr int kBuffers = 300;
  for (int i = 0; i < kBuffers; ++i) {
    Rng rng(case_seed(seed, 2, i));
    ByteVector buf = random_stream(rng, pick(rng, 0, 96));
    const size_t n = buf.size();
    uint32_t start = random_state(rng);
    for (const Search& search : kSearches) {
      // The copy's search stops at slice codes near a buffer's end, where
      // its caller walks on by itself: where a buffer is cut matters there.
      if (search.fast == &tamrix::find_start_code_end_for_copy) continue;
      Walk whole;
      uint32_t whole_state = start;
      ASSERT_NO_FATAL_FAILURE(walk(search, search.plain, buf, whole_state, 0, whole));
      for (size_t split = 0; split <= n; ++split) {
        SCOPED_TRACE(std::string(search.name) + " buffer " + std::to_string(i) + " split at " +
                     std::to_string(split) + " of seed " + std::to_string(seed));
        // Each half handed over as a buffer of its own, as the reader hands
        // over chunks, with the state carried across.
        ByteVector first(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(split));
        ByteVector second(buf.begin() + static_cast<ptrdiff_t>(split), buf.end());
        Walk halves;
        uint32_t state = start;
        ASSERT_NO_FATAL_FAILURE(walk(search, search.fast, first, state, 0, halves));
        ASSERT_NO_FATAL_FAILURE(walk(search, search.fast, second, state, split, halves));
        ASSERT_EQ(halves.matches, whole.matches);
        ASSERT_EQ(state, whole_state);
      }
    }
  }
}

// The passes' walk over a buffer: after each code the next four bytes are a
// word; a word that is no start code is searched past, with a fresh window,
// for the next prefix. Returns the end offsets of the codes it meets that
// are no slice codes (so a code straddling `n` is not met), searching with
// `search` when `pass_slices`.
std::vector<size_t> walk_codes(const ByteVector& buf, bool pass_slices) {
  std::vector<size_t> met;
  size_t at = 0;
  const size_t n = buf.size();
  for (;;) {
    if (at + 4 > n) return met;
    uint32_t word = uint32_t{buf[at]} << 24 | uint32_t{buf[at + 1]} << 16 |
                    uint32_t{buf[at + 2]} << 8 | buf[at + 3];
    at += 4;
    if (!is_start_code(word)) {
      uint32_t state = ~uint32_t{0};
      size_t used = pass_slices ? find_prefix_end_as_walk_past_slices(buf.data() + at, n - at, state)
                                : reference::find_prefix_end(buf.data() + at, n - at, state);
      at += used;
      if ((state & kPrefixMask) != kStartCodePrefix || at >= n) return met;
      word = kStartCodeBase | buf[at++];
    }
    if (!is_slice_start_code(word)) met.push_back(at);
  }
}

// Passing slices as the walk does must leave the walk meeting exactly the
// codes it meets without, whatever stands in the word behind a slice code:
// buffers of slice codes 0 to 8 bytes apart, among other codes and zeros.
TEST_P(StartCodeSearch, PassingSlicesAsTheWalkLeavesTheWalkMeetingTheSameCodes) {
  const uint64_t seed = announce_seed();
  for (int i = 0; i < 400; ++i) {
    Rng rng(case_seed(seed, 77, i));
    ByteVector buf;
    const size_t length = pick(rng, 0, 3000);
    while (buf.size() < length) {
      size_t kind = pick(rng, 0, 9);
      if (kind < 6) {
        buf.insert(buf.end(), {0x00, 0x00, 0x01, static_cast<uint8_t>(pick(rng, 0x01, 0xAF))});
      } else if (kind < 8) {
        buf.insert(buf.end(), {0x00, 0x00, 0x01, static_cast<uint8_t>(pick(rng, 0xB0, 0xFF))});
      } else {
        buf.insert(buf.end(), pick(rng, 1, 4), 0x00);
      }
      for (size_t k = 0, gap = pick(rng, 0, 8); k < gap; ++k) {
        buf.push_back(static_cast<uint8_t>(pick(rng, 0, 3) == 0 ? 0 : pick(rng, 0, 255)));
      }
    }
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed));
    ASSERT_EQ(walk_codes(buf, true), walk_codes(buf, false));
  }
}

TEST_P(StartCodeSearch, PassingSlicesAsTheWalkStopsWhereTheWordBehindASliceHidesAPrefix) {
  struct Case {
    const char* edge;
    ByteVector bytes;
    size_t end;  // where the search stops
  };
  const ByteVector kTail = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  auto with_tail = [&](ByteVector bytes) {
    bytes.insert(bytes.end(), kTail.begin(), kTail.end());
    return bytes;
  };
  const Case cases[] = {
      {"slice then a GOP four bytes on: passed",
       with_tail({0x00, 0x00, 0x01, 0x05, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x01, 0xB8}), 11},
      {"slice then a GOP at once: passed, the word is the GOP",
       with_tail({0x00, 0x00, 0x01, 0x05, 0x00, 0x00, 0x01, 0xB8}), 7},
      {"slice then a GOP one byte on: stops at the slice",
       with_tail({0x00, 0x00, 0x01, 0x05, 0xAA, 0x00, 0x00, 0x01, 0xB8}), 3},
      {"slice then a slice three bytes on: stops at the first",
       with_tail({0x00, 0x00, 0x01, 0x05, 0xAA, 0xAA, 0xAA, 0x00, 0x00, 0x01, 0x06}), 3},
      {"slice too near the end to tell: stops at it", {0x00, 0x00, 0x01, 0x05, 0xAA, 0xAA}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    uint32_t state = ~uint32_t{0};
    EXPECT_EQ(find_prefix_end_as_walk_past_slices(c.bytes.data(), c.bytes.size(), state), c.end);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, StartCodeSearch, kEverySearchKernel, search_kernel_name);

}  // namespace
}  // namespace tamrix::testing
