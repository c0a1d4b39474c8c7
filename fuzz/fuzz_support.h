// Shared pieces of the fuzz targets: a cursor over the fuzzer's bytes, the
// check that stops the run on a broken invariant, and the stream set-up: a
// small reader chunk, so that the interesting bytes cross chunk boundaries,
// and the pass objects reused from run to run. The models of the stream
// passes are in stream_models.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mpeg/container.h"
#include "stream/bit_reader.h"
#include "stream/output_writer.h"
#include "stream/buffer_sizes.h"
#include "stream_models.h"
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
  void append_rest(Bytes& out) {
    out.insert(out.end(), data_ + pos_, data_ + size_);
    pos_ = size_;
  }
  size_t left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The chunk size of the reader in the stream targets: every stream of a few
// kilobytes crosses chunk boundaries, and a stream put behind filler starts
// within bytes of one, without a mebibyte of filler to copy and scan. The
// first chunk must still show a container's first packets.
inline constexpr size_t kFuzzChunkSize = 512;
static_assert(kFuzzChunkSize >= kContainerProbeSize);
static_assert(kFuzzChunkSize > 255, "`back` must reach into the first chunk");

// The first bytes of every stream target's input:
//   flags     bit 0: put the stream behind filler so that it starts in the
//                    last `back` bytes of the first chunk
//             bit 7: read in chunks of kChunkSize (the corpus keeps one entry
//                    of each boundary kind at that size), else kFuzzChunkSize
//   back      how far before the end of the first chunk the stream starts
//   fill      the filler byte
//   max_read  0: reads return all they can; else at most max_read bytes
//             each up to 7, (max_read - 7) * 8 above, or max_read 4 KiB
//             pages behind a mebibyte of filler (reads of a byte or two,
//             picked as often as any other size, would make most runs a loop
//             over bytes)
struct StreamSetup {
  uint8_t flags = 0;
  size_t chunk_size = kFuzzChunkSize;
  size_t max_read = SIZE_MAX;
  Bytes stream;  // what the program reads, filler included

  static constexpr uint8_t kBehindFiller = 0x01;
  static constexpr uint8_t kFullChunk = 0x80;
};

inline StreamSetup read_stream_setup(Cursor& in, uint8_t flags) {
  StreamSetup setup;
  setup.flags = flags;
  bool behind = flags & StreamSetup::kBehindFiller;
  if (flags & StreamSetup::kFullChunk) setup.chunk_size = kChunkSize;
  uint8_t back = in.byte();
  uint8_t fill = in.byte();
  uint8_t max_read = in.byte();
  if (max_read != 0) {
    if (behind && setup.chunk_size == kChunkSize) {
      setup.max_read = size_t{max_read} << 12;
    } else {
      setup.max_read = max_read < 8 ? max_read : (max_read - 7u) * 8;
    }
  }
  size_t filler = behind ? setup.chunk_size - back : 0;
  // Reserved at once: a mebibyte of filler grown by the rest would be copied.
  setup.stream.reserve(filler + in.left());
  setup.stream.assign(filler, fill);
  in.append_rest(setup.stream);
  return setup;
}

// The objects of a stream pass, made once and reused by every run: the
// reader's chunk buffer stays allocated, which spares each run a mebibyte
// from the system. The reader reads in.m2v in place, through a
// ViewInputFile.
class StreamRun {
 public:
  testing::MemoryFileSystem fs;
  testing::MemoryConsole console;
  ViewFileSystem files{fs, "in.m2v"};  // what the reader reads through

  // Fresh files, console and tables; `setup`'s stream as in.m2v.
  static StreamRun& start(StreamSetup& setup) {
    StreamRun& run = the_run();
    run.clear();
    run.fs.faults.max_read = setup.max_read;
    run.fs.files["in.m2v"] = std::move(setup.stream);
    run.chunk_size_ = setup.chunk_size;
    return run;
  }
  const Bytes& stream() { return fs.files["in.m2v"]; }
  BitReader& reader() { return chunk_size_ == kChunkSize ? full_ : small_; }
  size_t chunk_size() const { return chunk_size_; }

  // Ends the run when it goes out of scope: the files, console and tables
  // are emptied, so that a run gives back every block it took. After a run
  // that took more than it gave back, libFuzzer runs the input a second time
  // to look for a leak; a stream behind a mebibyte of filler would cost twice.
  struct End {
    ~End() { the_run().clear(); }
  };

 private:
  StreamRun() = default;
  static StreamRun& the_run() {
    static StreamRun run;
    return run;
  }
  void clear() {
    fs = testing::MemoryFileSystem();
    console = testing::MemoryConsole();
  }
  size_t chunk_size_ = kFuzzChunkSize;
  BitReader small_{files, kFuzzChunkSize};
  BitReader full_{files, kChunkSize};
};

inline void put_file(tamrix::testing::MemoryFileSystem& fs, const std::string& name,
                     Bytes bytes) {
  fs.files[name] = std::move(bytes);
}

}  // namespace tamrix::fuzz
