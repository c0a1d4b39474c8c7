// Seeded random inputs for the comparison tests: one seed per test process,
// taken from TAMRIX_TEST_SEED when set (to replay a failure) and otherwise
// drawn fresh, printed by every test that uses it. Streams are dense in start
// codes, zero runs and 00/01 bytes, so that the scanners' shortcuts meet
// prefixes split across every kind of boundary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix::testing {

inline uint64_t process_seed() {
  static const uint64_t seed = [] {
    if (const char* text = std::getenv("TAMRIX_TEST_SEED"); text != nullptr && *text != '\0') {
      return static_cast<uint64_t>(std::strtoull(text, nullptr, 0));
    }
    std::random_device device;
    return uint64_t{device()} << 32 | device();
  }();
  return seed;
}

// The seed of the running test, printed and recorded in the XML report.
inline uint64_t announce_seed() {
  uint64_t seed = process_seed();
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  std::printf("[   SEED   ] TAMRIX_TEST_SEED=%llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Independent seeds for the cases of one test (salt) from the process seed.
inline uint64_t case_seed(uint64_t seed, uint64_t salt, uint64_t index) {
  uint64_t z = seed + salt * 0x9E3779B97F4A7C15ull + index * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

using Rng = std::mt19937_64;
using ByteVector = std::vector<uint8_t>;

inline size_t pick(Rng& rng, size_t lo, size_t hi) {
  return std::uniform_int_distribution<size_t>(lo, hi)(rng);
}

// Bytes of which about `zeros` are 00 and `ones` are 01 (fractions of 256).
inline void append_dense_bytes(Rng& rng, ByteVector& out, size_t n, unsigned zeros,
                               unsigned ones) {
  for (size_t i = 0; i < n; ++i) {
    unsigned r = static_cast<unsigned>(pick(rng, 0, 255));
    if (r < zeros) {
      out.push_back(0x00);
    } else if (r < zeros + ones) {
      out.push_back(0x01);
    } else {
      out.push_back(static_cast<uint8_t>(pick(rng, 0, 255)));
    }
  }
}

inline ByteVector dense_bytes(Rng& rng, size_t n, unsigned zeros, unsigned ones) {
  ByteVector out;
  out.reserve(n);
  append_dense_bytes(rng, out, n, zeros, ones);
  return out;
}

struct StreamStyle {
  // Weight of the end code 00 00 01 B9 among the pieces (the others weigh
  // 1 to 6); 0 keeps it out, so the whole stream is walked.
  double end_code_weight = 0.2;
  size_t max_gap = 40;  // longest run of filler bytes between pieces
  bool user_data = true;  // user data start codes, with and without a caption signature
};

// A stream of exactly `length` bytes made of start codes (GOP, picture, user
// data with and without the caption signature, extensions, sequence end,
// end code, others), zero runs and filler, with codes often 0 to 3 bytes apart. The
// last piece is cut wherever `length` falls.
inline ByteVector random_stream(Rng& rng, size_t length, const StreamStyle& style = {}) {
  enum Piece {
    kGop, kPicture, kCaptionRecord, kOtherUserData, kEndPiece, kSequenceEnd, kOtherCode,
    kZeroRun, kShortGap, kLongGap, kExtension, kSlice
  };
  const double user_data = style.user_data ? 1 : 0;
  std::discrete_distribution<int> choose(
      {4, 6, 2 * user_data, user_data, style.end_code_weight, 1, 2, 2, 4, 2, 3, 6});
  unsigned zeros = static_cast<unsigned>(pick(rng, 0, 160));
  unsigned ones = static_cast<unsigned>(pick(rng, 0, 255 - zeros));
  auto code = [](ByteVector& out, uint8_t value) {
    out.insert(out.end(), {0x00, 0x00, 0x01, value});
  };
  ByteVector out;
  out.reserve(length + 64);
  while (out.size() < length) {
    switch (choose(rng)) {
      case kGop:
        code(out, static_cast<uint8_t>(kGopStartCode));
        append_dense_bytes(rng, out, pick(rng, 0, 4), zeros, ones);
        break;
      case kPicture:
        code(out, static_cast<uint8_t>(kPictureStartCode));
        break;
      case kCaptionRecord:
        code(out, static_cast<uint8_t>(kUserDataStartCode));
        for (int shift = 24; shift >= 0; shift -= 8) {
          out.push_back(static_cast<uint8_t>(kCaptionSignature >> shift));
        }
        out.push_back(static_cast<uint8_t>(pick(rng, 0, 255)));
        append_dense_bytes(rng, out, pick(rng, 0, 6), zeros, ones);
        break;
      case kOtherUserData:
        code(out, static_cast<uint8_t>(kUserDataStartCode));
        append_dense_bytes(rng, out, pick(rng, 0, 5), zeros, ones);
        break;
      case kEndPiece:
        code(out, static_cast<uint8_t>(kEndCode));
        break;
      case kSequenceEnd:
        code(out, static_cast<uint8_t>(kSequenceEndCode));
        break;
      case kOtherCode:
        code(out, static_cast<uint8_t>(pick(rng, 0, 255)));
        break;
      case kExtension: {
        // A sequence or picture coding extension with random flags (field
        // pictures, repeat_first_field, top_field_first, progressive), or
        // another extension; often cut short by the next piece.
        code(out, static_cast<uint8_t>(kExtensionStartCode));
        const uint8_t ids[] = {0x10, 0x80, 0x80, 0x20};
        out.push_back(static_cast<uint8_t>(ids[pick(rng, 0, 3)] | pick(rng, 0, 15)));
        for (size_t i = 0, n = pick(rng, 0, 5); i < n; ++i) {
          out.push_back(static_cast<uint8_t>(pick(rng, 0, 255)));
        }
        break;
      }
      case kSlice:
        // Most codes of a real stream; often closer together here than any
        // encoder puts them, where the passes' walk misses some.
        code(out, static_cast<uint8_t>(pick(rng, kFirstSliceStartCode & 0xFF, kLastSliceStartCode & 0xFF)));
        append_dense_bytes(rng, out, pick(rng, 0, 6), zeros, ones);
        break;
      case kZeroRun:
        out.insert(out.end(), pick(rng, 1, 8), 0x00);
        break;
      case kShortGap:
        append_dense_bytes(rng, out, pick(rng, 0, 3), zeros, ones);
        break;
      case kLongGap:
        append_dense_bytes(rng, out, pick(rng, 0, style.max_gap), zeros, ones);
        break;
      default:
        break;
    }
  }
  out.resize(length);
  // Filler and other codes can spell the codes that were left out.
  for (size_t i = 3; i < out.size(); ++i) {
    if (out[i - 3] != 0 || out[i - 2] != 0 || out[i - 1] != 1) continue;
    if (style.end_code_weight == 0 && out[i] == (kEndCode & 0xFF)) ++out[i];
    if (!style.user_data && out[i] == (kUserDataStartCode & 0xFF)) ++out[i];
  }
  return out;
}

}  // namespace tamrix::testing
