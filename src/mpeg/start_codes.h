// Start codes of MPEG-1/2 video: 00 00 01 followed by one code byte, read as
// a big-endian 32-bit word. Every pass takes the codes it acts on from here,
// so no bare hex stands in the passes.
//   byte 0-2  00 00 01   prefix
//   byte 3    code       00 picture, B2 user data, B5 extension, B7 sequence
//                        end, B8 GOP, B9 end (of a program stream)
#pragma once

#include <cstdint>

#include "stream/start_code_search.h"  // the prefix, is_start_code, slice codes

namespace tamrix {

inline constexpr uint32_t kPictureStartCode = 0x00000100;  // 00 00 01 00
inline constexpr uint32_t kUserDataStartCode = 0x000001B2;  // 00 00 01 B2
inline constexpr uint32_t kExtensionStartCode = 0x000001B5;  // 00 00 01 B5
inline constexpr uint32_t kSequenceEndCode = 0x000001B7;  // 00 00 01 B7 (ordinary content)
inline constexpr uint32_t kGopStartCode = 0x000001B8;     // 00 00 01 B8
inline constexpr uint32_t kEndCode = 0x000001B9;          // 00 00 01 B9: every pass stops

}  // namespace tamrix
