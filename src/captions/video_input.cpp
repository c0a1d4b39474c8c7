#include "captions/video_input.h"

#include "mpeg/container.h"

namespace tamrix {

bool accept_video_input(const BitReader& reader, Console& console, const std::string& name) {
  const char* kind = nullptr;
  switch (detect_container(reader.chunk_data(), reader.chunk_left())) {
    case Container::kProgramStream:
      kind = "an MPEG program stream";
      break;
    case Container::kTransportStream:
      kind = "an MPEG transport stream";
      break;
    case Container::kElementaryStream:
      return true;
  }
  console.print("Input file " + name + " is " + kind + ", not a video elementary stream.");
  console.print("Extract the video first, e.g.: ffmpeg -i " + name +
                " -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v");
  return false;
}

}  // namespace tamrix
