/*
 * Tells file kinds apart by fixed byte patterns, testing the four-byte pack header first because
 * it needs the least data.
 */
#include "mpeg/container.h"

namespace tamrix {

Container detect_container(const uint8_t* data, size_t size) {
  if (size >= 4) {
    uint32_t first = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    if (first == kPackStartCode) return Container::kProgramStream;
  }
  // The last sync byte checked is at 2 * 188 = 376.
  if (size < kContainerProbeSize) return Container::kElementaryStream;
  for (int i = 0; i < kTransportPacketsChecked; ++i) {
    if (data[i * kTransportPacketSize] != kTransportSyncByte) return Container::kElementaryStream;
  }
  return Container::kTransportStream;
}

}  // namespace tamrix
