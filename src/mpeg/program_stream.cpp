#include "mpeg/program_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mpeg/start_codes.h"
#include "stream/buffer_sizes.h"

namespace tamrix {
namespace {

// Units of a program stream, each 00 00 01 and a code byte at offset 3:
//   program end code  00 00 01 B9
//   pack header       00 00 01 BA, then by the form of byte 4
//                       MPEG-2 '01xx xxxx': 14 bytes, then pack_stuffing_length
//                                           (byte 13, low 3 bits) stuffing bytes
//                       MPEG-1 '0010 xxxx': 12 bytes
//   system header     00 00 01 BB, 16-bit length (bytes 4-5), that many bytes
//   packet            00 00 01 id, id BC to FF (stream map, private streams 1
//                     and 2, padding, audio C0-DF, video E0-EF, ...), 16-bit
//                     PES_packet_length (bytes 4-5), that many bytes
// Codes below B9 belong to the elementary streams inside the packets and
// never start a unit.
constexpr size_t kStartCodeSize = 4;
constexpr size_t kCodeOffset = 3;
constexpr uint8_t kProgramEndCode = 0xB9;
constexpr uint8_t kPackHeaderCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kFirstPacketId = 0xBC;
constexpr uint8_t kFirstVideoId = 0xE0;
constexpr uint8_t kLastVideoId = 0xEF;
constexpr size_t kPackFormOffset = 4;
constexpr uint8_t kMpeg2PackMask = 0xC0;
constexpr uint8_t kMpeg2PackMarker = 0x40;
constexpr uint8_t kMpeg1PackMask = 0xF0;
constexpr uint8_t kMpeg1PackMarker = 0x20;
constexpr size_t kMpeg2PackSize = 14;
constexpr size_t kMpeg1PackSize = 12;
constexpr size_t kPackStuffingOffset = 13;
constexpr uint8_t kPackStuffingMask = 0x07;
constexpr size_t kLengthOffset = 4;
constexpr size_t kPacketPrefixSize = 6;  // start code and length

// The header of a video packet, behind its length:
//   MPEG-2  byte 6 '10' PES_scrambling_control (2 bits) ..., byte 7 flags,
//           byte 8 PES_header_data_length, then that many bytes
//   MPEG-1  up to 16 stuffing bytes FF; an STD buffer size, 2 bytes
//           '01xx xxxx', or none; then a PTS, 5 bytes '0010 xxxx', a PTS
//           and DTS, 10 bytes '0011 xxxx', or the single byte 0F
// The two forms tell apart by the top bits of byte 6.
constexpr uint8_t kMpeg2PesMask = 0xC0;
constexpr uint8_t kMpeg2PesMarker = 0x80;
constexpr uint8_t kScramblingMask = 0x30;
constexpr size_t kMpeg2PesFixedSize = 9;
constexpr size_t kPesHeaderLengthOffset = 8;
constexpr size_t kPesFlagBytes = 3;  // bytes 6-8, counted in PES_packet_length
constexpr uint8_t kStuffingByte = 0xFF;
constexpr size_t kMaxMpeg1Stuffing = 16;
constexpr uint8_t kStdBufferMask = 0xC0;
constexpr uint8_t kStdBufferMarker = 0x40;
constexpr size_t kStdBufferSize = 2;
constexpr uint8_t kTimeStampMask = 0xF0;
constexpr uint8_t kPtsMarker = 0x20;
constexpr uint8_t kPtsDtsMarker = 0x30;
constexpr size_t kPtsSize = 5;
constexpr size_t kPtsDtsSize = 10;
constexpr uint8_t kNoTimeStamp = 0x0F;

// The most bytes a unit needs in view before it can be told (the longest
// MPEG-1 video header up to its time-stamp byte). The buffer holds far more,
// so moving the unread tail to its front always leaves room.
constexpr size_t kMostBytesInView = kPacketPrefixSize + kMaxMpeg1Stuffing + kStdBufferSize + 1;
static_assert(kMostBytesInView * 2 < kChunkSize);

struct Unit {
  enum Kind { kNeedBytes, kDamaged, kEndCode, kPack, kSkip, kVideo } kind;
  uint64_t size = 0;     // kNeedBytes: bytes to have in view; otherwise bytes dropped
  uint64_t payload = 0;  // kVideo: video bytes behind the dropped ones
  int id = 0;
  bool scrambled = false;
};

constexpr Unit need(size_t bytes) { return {Unit::kNeedBytes, bytes}; }
constexpr Unit kDamagedUnit{Unit::kDamaged};

bool has_start_code_prefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

bool is_video_id(int id) { return id >= kFirstVideoId && id <= kLastVideoId; }

// Where searching past damage may stop: a code that starts a unit, but not
// the end code, which would end the video on a chance match.
bool starts_unit_after_damage(uint8_t code) {
  return code == kPackHeaderCode || code == kSystemHeaderCode || code >= kFirstPacketId;
}

// A video packet of `length` bytes behind its prefix.
Unit parse_video_header(const uint8_t* p, size_t n, size_t length) {
  if (n <= kPacketPrefixSize) return need(kPacketPrefixSize + 1);
  const uint8_t first = p[kPacketPrefixSize];
  size_t header;
  bool scrambled = false;
  if ((first & kMpeg2PesMask) == kMpeg2PesMarker) {
    if (n < kMpeg2PesFixedSize) return need(kMpeg2PesFixedSize);
    header = kPesFlagBytes + p[kPesHeaderLengthOffset];
    scrambled = (first & kScramblingMask) != 0;
  } else {
    size_t i = kPacketPrefixSize;
    for (;;) {
      if (i >= n) return need(i + 1);
      if (p[i] != kStuffingByte) break;
      if (++i - kPacketPrefixSize > kMaxMpeg1Stuffing) return kDamagedUnit;
    }
    if ((p[i] & kStdBufferMask) == kStdBufferMarker) {
      i += kStdBufferSize;
      if (i >= n) return need(i + 1);
    }
    if ((p[i] & kTimeStampMask) == kPtsMarker) {
      i += kPtsSize;
    } else if ((p[i] & kTimeStampMask) == kPtsDtsMarker) {
      i += kPtsDtsSize;
    } else if (p[i] == kNoTimeStamp) {
      i += 1;
    } else {
      return kDamagedUnit;
    }
    header = i - kPacketPrefixSize;
  }
  if (header > length) return kDamagedUnit;
  return {Unit::kVideo, kPacketPrefixSize + header, length - header, p[kCodeOffset], scrambled};
}

// The unit at p, from the n bytes in view. Video packets of another stream
// than `video_id` (0: none chosen yet) are skipped like any other packet.
Unit parse_unit(const uint8_t* p, size_t n, int video_id) {
  if (n < kStartCodeSize) return need(kStartCodeSize);
  if (!has_start_code_prefix(p)) return kDamagedUnit;
  const uint8_t code = p[kCodeOffset];
  if (code == kProgramEndCode) return {Unit::kEndCode, kStartCodeSize};
  if (code == kPackHeaderCode) {
    if (n <= kPackFormOffset) return need(kPackFormOffset + 1);
    const uint8_t form = p[kPackFormOffset];
    if ((form & kMpeg1PackMask) == kMpeg1PackMarker) return {Unit::kPack, kMpeg1PackSize};
    if ((form & kMpeg2PackMask) != kMpeg2PackMarker) return kDamagedUnit;
    if (n < kMpeg2PackSize) return need(kMpeg2PackSize);
    return {Unit::kPack, kMpeg2PackSize + (p[kPackStuffingOffset] & kPackStuffingMask)};
  }
  if (code != kSystemHeaderCode && code < kFirstPacketId) return kDamagedUnit;
  if (n < kPacketPrefixSize) return need(kPacketPrefixSize);
  const size_t length = static_cast<size_t>(p[kLengthOffset]) << 8 | p[kLengthOffset + 1];
  if (is_video_id(code) && (video_id == 0 || code == video_id)) {
    return parse_video_header(p, n, length);
  }
  return {Unit::kSkip, kPacketPrefixSize + length};
}

}  // namespace

ProgramStreamVideo::ProgramStreamVideo(std::unique_ptr<InputFile> program_stream)
    : in_(std::move(program_stream)),
      buffer_(std::make_unique_for_overwrite<uint8_t[]>(kChunkSize)) {}

ProgramStreamVideo::~ProgramStreamVideo() = default;

ptrdiff_t ProgramStreamVideo::read(uint8_t* buffer, size_t n) {
  if (failed_) return -1;
  size_t out = 0;
  while (out < n && !done_) {
    const size_t in_view = end_ - pos_;
    const bool in_packet = skip_left_ > 0 || payload_left_ > 0;
    const size_t wanted = in_packet ? 1 : std::max(wanted_, kStartCodeSize);
    if (in_view < wanted && !input_ended_) {
      if (out > 0) break;  // hand over what there is before waiting on the input
      if (fill() < 0) return -1;
      continue;
    }
    if (in_packet && in_view == 0) {
      mark_damage(0);  // the input ends inside a packet
      done_ = true;
    } else if (skip_left_ > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(skip_left_, in_view));
      pos_ += take;
      skip_left_ -= take;
    } else if (payload_left_ > 0) {
      const size_t room = std::min(in_view, n - out);
      const size_t take = static_cast<size_t>(std::min<uint64_t>(payload_left_, room));
      std::memcpy(buffer + out, buffer_.get() + pos_, take);
      pos_ += take;
      out += take;
      payload_left_ -= take;
    } else if (searching_) {
      resynchronise();
    } else {
      take_unit();
    }
  }
  return static_cast<ptrdiff_t>(out);
}

ptrdiff_t ProgramStreamVideo::fill() {
  if (pos_ == end_) {
    pos_ = end_ = 0;
  } else if (end_ == kChunkSize) {
    std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  const ptrdiff_t got = in_->read(buffer_.get() + end_, kChunkSize - end_);
  if (got < 0) {
    failed_ = true;
  } else if (got == 0) {
    input_ended_ = true;
  } else {
    end_ += static_cast<size_t>(got);
  }
  return got;
}

void ProgramStreamVideo::take_unit() {
  const size_t in_view = end_ - pos_;
  if (in_view == 0) {  // only once the input has ended: nothing is cut
    done_ = true;
    return;
  }
  const Unit unit = parse_unit(buffer_.get() + pos_, in_view, video_id_);
  if (unit.kind == Unit::kNeedBytes) {
    if (!input_ended_) {
      wanted_ = static_cast<size_t>(unit.size);
      return;
    }
    if (!after_end_code_) mark_damage(in_view);  // a unit cut by the input's end
    pos_ = end_;
    done_ = true;
    return;
  }
  wanted_ = 0;
  if (after_end_code_) {
    // Another program stream may follow an end code (joined files), and it
    // opens with a pack header; anything else is trailing bytes.
    if (unit.kind != Unit::kPack) {
      done_ = true;
      return;
    }
    after_end_code_ = false;
  }
  switch (unit.kind) {
    case Unit::kDamaged:
      mark_damage(1);
      ++pos_;
      searching_ = true;
      return;
    case Unit::kEndCode:
      after_end_code_ = true;
      break;
    case Unit::kVideo:
      video_id_ = unit.id;
      if (unit.scrambled) ++scrambled_packets_;
      payload_left_ = unit.payload;
      break;
    default:
      break;
  }
  skip_left_ = unit.size;
}

void ProgramStreamVideo::resynchronise() {
  const uint8_t* bytes = buffer_.get();
  size_t i = pos_;
  for (; i + kStartCodeSize <= end_; ++i) {
    if (has_start_code_prefix(bytes + i) && starts_unit_after_damage(bytes[i + kCodeOffset])) {
      damage_.skipped_bytes += i - pos_;
      pos_ = i;
      searching_ = false;
      return;
    }
  }
  // The last bytes in view may begin a start code that the next read completes.
  if (input_ended_) {
    i = end_;
    done_ = true;
  }
  damage_.skipped_bytes += i - pos_;
  pos_ = i;
}

void ProgramStreamVideo::mark_damage(size_t bytes) {
  ++damage_.spots;
  damage_.skipped_bytes += bytes;
}

std::unique_ptr<ProgramStreamVideo> demux_first_video_stream(
    std::unique_ptr<InputFile> program_stream) {
  return std::make_unique<ProgramStreamVideo>(std::move(program_stream));
}

}  // namespace tamrix
