/*
 * Maps the container detected in the reader's current chunk to a refusal, or to kNone, without
 * consuming any of the input.
 */
#include "captions/video_input.h"

#include "mpeg/container.h"

namespace tamrix {

Refusal check_video_input(const BitReader& reader) {
  switch (detect_container(reader.chunk_data(), reader.chunk_left())) {
    case Container::kProgramStream:
      return Refusal::kProgramStream;
    case Container::kTransportStream:
      return Refusal::kTransportStream;
    case Container::kElementaryStream:
      break;
  }
  return Refusal::kNone;
}

}  // namespace tamrix
