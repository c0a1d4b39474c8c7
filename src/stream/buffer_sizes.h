// Sizes of the fixed buffers a run works with, whatever the input's size:
// the input is read in chunks of kChunkSize, the output handed on in blocks
// of kBlockSize.
#pragma once

#include <cstddef>

namespace tamrix {

inline constexpr size_t kChunkSize = 1u << 20;
inline constexpr size_t kBlockSize = 1u << 15;

}  // namespace tamrix
