// Odd parity of line-21 bytes: every transmitted byte carries seven data
// bits and a top bit that makes the count of 1 bits odd. A byte that fails
// the check was damaged on the way and is dropped by decoders.
#pragma once

#include <cstdint>

namespace tamrix {

// The seven low bits of `byte` with the parity bit set as needed.
uint8_t with_odd_parity(uint8_t byte);
bool has_odd_parity(uint8_t byte);

// Both bytes of a pair (first byte in the high half) given odd parity.
uint16_t pair_with_odd_parity(uint16_t pair);

}  // namespace tamrix
