// Program-stream demultiplexing, on arbitrary bytes and on well-formed
// program streams built from the input. Input:
//   mode      bit 0: build a program stream from the rest, else take the
//             rest as one
//   read      the size of each read of the video, as size_of() gives it
//   max_read  0: reads of the program stream return all they can; else at
//             most size_of() it bytes each
//   rest      the program stream, or the units to build one from, each a
//             kind byte (its low three bits the kind, the others its
//             variant) and the bytes the kind takes (build() below)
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

struct Built {
  Bytes stream;
  Bytes video;  // the payload the demultiplexer should pass on
  int video_id = 0;
  uint64_t scrambled = 0;
};

void put_code(Bytes& out, uint8_t code) { out.insert(out.end(), {0x00, 0x00, 0x01, code}); }

void put_length(Bytes& out, size_t length) {
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

void put_mpeg2_pack(Bytes& out, Cursor& in, uint8_t variant) {
  put_code(out, 0xBA);
  out.push_back(static_cast<uint8_t>(0x40 | (in.byte() & 0x3F)));
  for (int i = 0; i < 8; ++i) out.push_back(in.byte());
  const uint8_t stuffing = variant & 0x07;
  out.push_back(static_cast<uint8_t>(0xF8 | stuffing));
  out.insert(out.end(), stuffing, 0xFF);
}

// Units of kind:
//   0  MPEG-2 pack header: 9 bytes (the first made a pack's), variant & 7
//      stuffing bytes
//   1  MPEG-1 pack header: 8 bytes (the first made a pack's)
//   2  system header: a length byte, that many bytes
//   3  MPEG-2 video packet of stream E0 + (variant & 15): flags byte (its
//      scrambling bits kept), header length byte h, h bytes, a length
//      byte p, p payload bytes
//   4  MPEG-1 video packet of stream E0 + (variant & 15): a byte for the
//      stuffing (low four bits, up to 16), the STD buffer (bit 4) and the
//      time stamps (bits 5-6: none, PTS, PTS and DTS), then p as above
//   5  another packet (stream map, private, padding, audio): a byte for the
//      stream id, a length byte, that many bytes
//   6  a program end code and, since another stream may only go on with
//      one, an MPEG-2 pack header as for kind 0
Built build(Cursor& in) {
  Built b;
  while (in.left() > 0) {
    const uint8_t kind_byte = in.byte();
    const uint8_t kind = kind_byte & 0x07;
    const uint8_t variant = kind_byte >> 3;
    Bytes& out = b.stream;
    switch (kind) {
      case 0:
        put_mpeg2_pack(out, in, variant);
        break;
      case 1:
        put_code(out, 0xBA);
        out.push_back(static_cast<uint8_t>(0x20 | (in.byte() & 0x0F)));
        for (int i = 0; i < 7; ++i) out.push_back(in.byte());
        break;
      case 2: {
        put_code(out, 0xBB);
        Bytes body = in.take(in.byte());
        put_length(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        break;
      }
      case 3:
      case 4: {
        const uint8_t id = static_cast<uint8_t>(0xE0 | (variant & 0x0F));
        Bytes header;
        bool scrambled = false;
        if (kind == 3) {
          const uint8_t flags = in.byte();
          scrambled = (flags & 0x30) != 0;
          header.push_back(static_cast<uint8_t>(0x80 | (flags & 0x3F)));
          header.push_back(in.byte());
          Bytes data = in.take(in.byte());
          header.push_back(static_cast<uint8_t>(data.size()));
          header.insert(header.end(), data.begin(), data.end());
        } else {
          const uint8_t form = in.byte();
          header.insert(header.end(), form & 0x0F, 0xFF);
          if (form & 0x10) {
            header.push_back(static_cast<uint8_t>(0x40 | (in.byte() & 0x3F)));
            header.push_back(in.byte());
          }
          const int stamps = (form >> 5) & 0x03;
          if (stamps == 1 || stamps == 3) {
            header.push_back(static_cast<uint8_t>(0x20 | (in.byte() & 0x0F)));
            for (int i = 0; i < 4; ++i) header.push_back(in.byte());
          } else if (stamps == 2) {
            header.push_back(static_cast<uint8_t>(0x30 | (in.byte() & 0x0F)));
            for (int i = 0; i < 9; ++i) header.push_back(in.byte());
          } else {
            header.push_back(0x0F);
          }
        }
        const Bytes payload = in.take(in.byte());
        put_code(out, id);
        put_length(out, header.size() + payload.size());
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), payload.begin(), payload.end());
        if (b.video_id == 0) b.video_id = id;
        if (id == b.video_id) {
          b.video.insert(b.video.end(), payload.begin(), payload.end());
          b.scrambled += scrambled;
        }
        break;
      }
      case 5: {
        // 0xBC to 0xDF: stream map, private streams, padding, audio.
        put_code(out, static_cast<uint8_t>(0xBC + in.byte() % (0xE0 - 0xBC)));
        Bytes body = in.take(in.byte());
        put_length(out, body.size());
        out.insert(out.end(), body.begin(), body.end());
        break;
      }
      default:
        put_code(out, 0xB9);
        put_mpeg2_pack(out, in, variant);
        break;
    }
  }
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Cursor in(data, size);
  const uint8_t mode = in.byte();
  const uint8_t read_byte = in.byte();
  const uint8_t max_read = in.byte();
  const size_t read_size = size_of(read_byte);
  Built built;
  if (mode & 0x01) {
    built = build(in);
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
