// What kind of MPEG file a buffer starts: a video elementary stream (or
// anything else), a program stream (DVD VOBs, mplex output: a pack header
// first) or a transport stream (188-byte packets, each starting 0x47). Pure:
// looks at the first bytes only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamrix {

//   program stream    00 00 01 BA (pack header) at offset 0
//   transport stream  47 at offsets 0, 188 and 376 (sync bytes of three packets)
inline constexpr uint32_t kPackStartCode = 0x000001BA;
inline constexpr uint8_t kTransportSyncByte = 0x47;
inline constexpr size_t kTransportPacketSize = 188;
inline constexpr int kTransportPacketsChecked = 3;
// Bytes of a file's start that detect_container needs to see to tell all kinds.
inline constexpr size_t kContainerProbeSize = kTransportPacketSize * (kTransportPacketsChecked - 1) + 1;

enum class Container { kElementaryStream, kProgramStream, kTransportStream };

// From the first `size` bytes of a file (fewer than kContainerProbeSize only
// when the file is that short).
Container detect_container(const uint8_t* data, size_t size);

}  // namespace tamrix
