// Program-stream demultiplexing, on arbitrary bytes and on well-formed
// program streams built from the input. Input:
//   mode      bit 0: build a program stream from the rest, else take the
//             rest as one
//   read      the size of each read of the video, as size_of() gives it
//   max_read  0: reads of the program stream return all they can; else at
//             most size_of() it bytes each
//   rest      the program stream, or the units to build one from, each a
//             kind byte (its low three bits the kind, the others its
//             variant) and the bytes the kind takes
//             (program_stream_builder.h)
//
// Invariants, on any input: no read error, no read gives more than was
// asked, none after the end, never more video out than bytes in, and no more
// bytes counted as skipped than there were. On a built stream: the video is
// exactly the payload of the packets of the first video stream met, joined,
// with nothing counted as damage and every scrambled packet counted.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "mpeg/program_stream.h"
#include "program_stream_builder.h"
#include "stream_models.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

constexpr size_t kWholeRead = 1u << 16;

// 0: a whole read; 1 to 7 bytes as they are, for reads that end anywhere;
// above, steps of 64 bytes, so that most runs are not a loop over bytes.
size_t size_of(uint8_t byte) {
  if (byte == 0) return kWholeRead;
  return byte < 8 ? byte : size_t{byte - 7u} * 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const uint8_t mode = in.byte();
  const uint8_t read_byte = in.byte();
  const uint8_t max_read = in.byte();
  const size_t read_size = size_of(read_byte);
  BuiltProgramStream built;
  if (mode & 0x01) {
    built = build_program_stream(in);
  } else {
    built.stream = in.rest();
  }

  testing::MemoryFileSystem fs;
  if (max_read != 0) fs.faults.max_read = size_of(max_read);
  const size_t in_size = built.stream.size();
  ProgramStreamVideo video(
      std::make_unique<ViewInputFile>(fs, built.stream.data(), built.stream.size()));
  static Bytes out;
  out.clear();
  static Bytes buffer(kWholeRead);
  for (;;) {
    const ptrdiff_t got = video.read(buffer.data(), read_size);
    FUZZ_CHECK(got >= 0);
    FUZZ_CHECK(static_cast<size_t>(got) <= read_size);
    if (got == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    FUZZ_CHECK(out.size() <= in_size);
  }
  FUZZ_CHECK(video.read(buffer.data(), read_size) == 0);
  FUZZ_CHECK(video.damage().skipped_bytes <= in_size);
  if (mode & 0x01) {
    FUZZ_CHECK(out == built.video);
    FUZZ_CHECK(video.stream_id() == built.video_id);
    FUZZ_CHECK(video.damage().spots == 0);
    FUZZ_CHECK(video.damage().skipped_bytes == 0);
    FUZZ_CHECK(video.scrambled_packets() == built.scrambled);
  }
  return 0;
}
