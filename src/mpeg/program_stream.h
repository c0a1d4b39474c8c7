// Program-stream demultiplexing: a DVD VOB, mplex output or an MPEG-1 system
// stream read as the video elementary stream it carries. Only the PES payload
// of the first video stream met comes through, joined in order, so a record
// cut across two packets reads whole. Packs, system headers and every other
// stream (audio, padding, private streams, DVD NAV packs) are dropped. Bytes
// that fit no pack or packet are skipped up to the next one and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream/file_io.h"

namespace tamrix {

// Where the input was not a program stream.
struct DemuxDamage {
  uint64_t spots = 0;          // places skipped, a packet cut by the input's end included
  uint64_t skipped_bytes = 0;  // bytes dropped there
};

class ProgramStreamVideo final : public InputFile {
 public:
  // Reads `program_stream` in blocks of kChunkSize into one buffer kept for
  // the whole run; memory stays the same whatever the input's size.
  explicit ProgramStreamVideo(std::unique_ptr<InputFile> program_stream);
  ~ProgramStreamVideo() override;

  // The video payload bytes. -1 when the program stream failed to read, then
  // on every later call. The input's end or a program end code not followed
  // by a pack header ends the video.
  ptrdiff_t read(uint8_t* buffer, size_t n) override;

  // The stream id (0xE0 to 0xEF) of the video followed; 0 until its first packet.
  int stream_id() const { return video_id_; }
  const DemuxDamage& damage() const { return damage_; }
  // Video packets marked scrambled (encrypted DVDs): their payload is passed
  // on as it is, which no decoder can read.
  uint64_t scrambled_packets() const { return scrambled_packets_; }

 private:
  ptrdiff_t fill();
  void take_unit();
  void resynchronise();
  void mark_damage(size_t bytes);

  std::unique_ptr<InputFile> in_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t pos_ = 0;             // next unread byte in buffer_
  size_t end_ = 0;             // end of the bytes read into buffer_
  size_t wanted_ = 0;          // bytes the unit at pos_ needs in view, when more than a start code
  uint64_t skip_left_ = 0;     // header or foreign-packet bytes still to drop
  uint64_t payload_left_ = 0;  // video payload bytes still to pass on
  bool searching_ = false;     // skipping damage, looking for the next start code
  bool after_end_code_ = false;
  bool input_ended_ = false;
  bool failed_ = false;
  bool done_ = false;
  int video_id_ = 0;
  DemuxDamage damage_;
  uint64_t scrambled_packets_ = 0;
};

// The video of `program_stream`, as a file the passes read like an elementary stream.
std::unique_ptr<ProgramStreamVideo> demux_first_video_stream(
    std::unique_ptr<InputFile> program_stream);

}  // namespace tamrix
