// The buffer searches against the byte-by-byte reference: same stopping
// offsets and same carried state, on random buffers thick with 00 and 01,
// from random carried states, and with the buffer cut in two at every point.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference/reference_start_code_search.h"
#include "stream/start_code_search.h"
#include "support/random_stream.h"

namespace tamrix::testing {
namespace {

using SearchFn = size_t (*)(const uint8_t*, size_t, uint32_t&);

struct Search {
  const char* name;
  SearchFn fast;
  SearchFn plain;
};

const Search kSearches[] = {
    {"find_prefix_end", &tamrix::find_prefix_end, &reference::find_prefix_end},
    {"find_start_code_end", &tamrix::find_start_code_end, &reference::find_start_code_end},
};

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
    bool matched = search.fast == &tamrix::find_prefix_end
                       ? (state & kPrefixMask) == kStartCodePrefix
                       : is_start_code(state);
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

TEST(StartCodeSearch, HandPickedBuffersAndCarriedStates) {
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

TEST(StartCodeSearch, MatchesTheByteByByteSearchOnRandomBuffersAndStates) {
  const uint64_t seed = announce_seed();
  constexpr int kBuffers = 4000;
  for (int i = 0; i < kBuffers; ++i) {
    Rng rng(case_seed(seed, 1, i));
    // Mostly short buffers (every position near an edge), some long enough
    // for the sixteen-byte steps to run many rounds.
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

TEST(StartCodeSearch, ABufferCutInTwoAnywhereFindsWhatTheWholeBufferFinds) {
  const uint64_t seed = announce_seed();
  constexpr int kBuffers = 300;
  for (int i = 0; i < kBuffers; ++i) {
    Rng rng(case_seed(seed, 2, i));
    ByteVector buf = random_stream(rng, pick(rng, 0, 96));
    const size_t n = buf.size();
    uint32_t start = random_state(rng);
    for (const Search& search : kSearches) {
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

}  // namespace
}  // namespace tamrix::testing
