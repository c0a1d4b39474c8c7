/*
 * Sets or checks the top bit by counting 1 bits, with pairs handled byte by byte.
 */
#include "line21/parity.h"

#include <bit>

namespace tamrix {

uint8_t with_odd_parity(uint8_t byte) {
  const auto low = static_cast<uint8_t>(byte & 0x7F);
  // 0x00 becomes 0x80, while 0x01 already has an odd count and stays.
  return std::popcount(low) % 2 == 1 ? low : static_cast<uint8_t>(low | 0x80);
}

bool has_odd_parity(uint8_t byte) { return std::popcount(byte) % 2 == 1; }

uint16_t pair_with_odd_parity(uint16_t pair) {
  return static_cast<uint16_t>(with_odd_parity(static_cast<uint8_t>(pair >> 8)) << 8 |
                               with_odd_parity(static_cast<uint8_t>(pair)));
}

}  // namespace tamrix
