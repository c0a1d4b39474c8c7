// Shared pieces of the fuzz targets: a cursor over the fuzzer's bytes, the
// check that stops the run on a broken invariant, the stream set-up that can
// push the interesting bytes across the first chunk boundary, and a plain
// byte-at-a-time model of the bit reader and the start-code walk.
//
// The models are written for clarity, not speed: they read one byte at a
// time from a flat array, so they share nothing with the chunked, memchr-based
// reader they are checked against.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/stream_constants.h"
#include "support/memory_files.h"

namespace tamrix::fuzz {

using tamrix::testing::Bytes;

// A broken invariant: say which, then trap so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                   #condition);                                                 \
      __builtin_trap();                                                         \
    }                                                                           \
  } while (0)

// The models run over up to a mebibyte of filler for every input that puts
// its stream behind one; coverage of the model itself tells the fuzzer
// nothing, so it is not instrumented.
#define FUZZ_MODEL __attribute__((no_sanitize("coverage")))

// Reads the fuzzer's bytes front to back; past the end it yields zeros and
// empty runs, so every input, however short, is a valid set-up.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t word16() {
    uint16_t high = byte();
    return static_cast<uint16_t>(high << 8 | byte());
  }
  Bytes take(size_t n) {
    size_t count = n < size_ - pos_ ? n : size_ - pos_;
    Bytes out(data_ + pos_, data_ + pos_ + count);
    pos_ += count;
    return out;
  }
  Bytes rest() { return take(size_ - pos_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The first bytes of every stream target's input:
//   flags     bit 0: put the stream behind filler so that it starts in the
//                    last `back` bytes of the first chunk
//   back      how far before the end of the first chunk the stream starts
//   fill      the filler byte
//   max_read  0: reads return all they can; else at most this many bytes
//             each, or this many 4 KiB pages behind filler (a mebibyte read a
//             few bytes at a time would only slow the fuzzer down)
struct StreamSetup {
  uint8_t flags = 0;
  size_t max_read = SIZE_MAX;
  Bytes stream;  // what the program reads, filler included

  static constexpr uint8_t kBehindFiller = 0x01;
};

inline StreamSetup read_stream_setup(Cursor& in, uint8_t flags) {
  StreamSetup setup;
  setup.flags = flags;
  uint8_t back = in.byte();
  uint8_t fill = in.byte();
  uint8_t max_read = in.byte();
  Bytes payload = in.rest();
  if (max_read != 0) {
    setup.max_read = (flags & StreamSetup::kBehindFiller) ? size_t{max_read} << 12 : max_read;
  }
  if (flags & StreamSetup::kBehindFiller) {
    setup.stream.assign(kChunkSize - back, fill);
    setup.stream.insert(setup.stream.end(), payload.begin(), payload.end());
  } else {
    setup.stream = std::move(payload);
  }
  return setup;
}

// The bit reader as the passes use it: whole bytes, zeros past the end, the
// end flag set by the read that takes the last byte.
struct ModelReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  FUZZ_MODEL bool ended() const { return pos >= size; }
  FUZZ_MODEL uint8_t byte() { return pos < size ? data[pos++] : 0; }
  FUZZ_MODEL uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  // Consumes through the next 00 00 01 made only of bytes read by this call.
  FUZZ_MODEL bool skip_past_prefix() {
    int zeros = 0;
    while (pos < size) {
      uint8_t b = data[pos++];
      if (b == 1 && zeros >= 2) return true;
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return false;
  }
};

FUZZ_MODEL inline bool model_is_start_code(uint32_t w) { return (w >> 8) == 0x000001; }

// The start-code walk of the frame-count and analysis scans. on_code returns
// false to stop the walk; on_word(word, real_bytes) sees each word that is no
// start code, and how many of its bytes lay inside the stream.
template <typename OnCode, typename OnWord>
FUZZ_MODEL void model_scan(ModelReader& r, OnCode&& on_code, OnWord&& on_word) {
  for (;;) {
    size_t before = r.pos;
    uint32_t code = r.word();
    if (!model_is_start_code(code)) {
      on_word(code, static_cast<int>(std::min(r.size, before + 4) - std::min(r.size, before)));
      if (!r.skip_past_prefix()) return;
      code = 0x00000100u | r.byte();
    }
    if (!on_code(code)) return;
    if (code == 0x000001B9u || r.ended()) return;
  }
}

template <typename OnCode>
FUZZ_MODEL void model_scan(ModelReader& r, OnCode&& on_code) {
  model_scan(r, on_code, [](uint32_t, int) {});
}

inline void put_file(tamrix::testing::MemoryFileSystem& fs, const std::string& name,
                     Bytes bytes) {
  fs.files[name] = std::move(bytes);
}

}  // namespace tamrix::fuzz
