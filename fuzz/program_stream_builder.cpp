/*
 * Turns fuzzer bytes into a program stream and, alongside it, the video payload, stream id and
 * scrambled count expected from demultiplexing it. Each pass of the loop takes one kind byte,
 * whose low three bits pick the unit and whose upper five are its variant, and appends that unit
 * to the stream. Only the video packet units also touch the expected results, so the two are built
 * in step from the same bytes.
 */
#include "program_stream_builder.h"

namespace tamrix::fuzz {
namespace {

void put_code(Bytes& out, uint8_t code) { out.insert(out.end(), {0x00, 0x00, 0x01, code}); }

void put_length(Bytes& out, size_t length) {
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
}

// The stuffing count goes into the low three bits of the last fixed byte and must match the 0xFF
// bytes behind it: variant 3 gives 0xFB, then three of them.
void put_mpeg2_pack(Bytes& out, Cursor& in, uint8_t variant) {
  put_code(out, 0xBA);
  out.push_back(static_cast<uint8_t>(0x40 | (in.byte() & 0x3F)));
  for (int i = 0; i < 8; ++i) out.push_back(in.byte());
  const uint8_t stuffing = variant & 0x07;
  out.push_back(static_cast<uint8_t>(0xF8 | stuffing));
  out.insert(out.end(), stuffing, 0xFF);
}

}  // namespace

BuiltProgramStream build_program_stream(Cursor& in) {
  BuiltProgramStream b;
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
        // Written from the bytes taken, not the length asked for, so the field agrees with what
        // follows.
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
          // Value 3 is handled like 1: a form byte of 0x60 gives a single five-byte stamp, 0x40
          // gives ten bytes.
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
        // Zero can mean "none yet" because ids here run from 0xE0 to 0xEF. The first packet fixes
        // the stream; packets with another id stay in the stream but out of the expected video.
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
      // Kinds 6 and 7 both land here.
      default:
        put_code(out, 0xB9);
        put_mpeg2_pack(out, in, variant);
        break;
    }
  }
  return b;
}

}  // namespace tamrix::fuzz
