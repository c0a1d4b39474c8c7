// Sizes of the fixed buffers a run works with, whatever the input's size:
// the input is read in chunks of kChunkSize; the system's output files own
// two buffers of kOutputBufferSize, one filled while the other is written;
// the output files that write as they go (standard output, the tests'
// in-memory files) own one of kBlockSize.
#pragma once

#include <cstddef>

namespace tamrix {

inline constexpr size_t kChunkSize = 1u << 20;
// Measured on 1 GiB copies from the page cache: 512 KiB buffers took 10 to
// 20% longer, 2 MiB ones were a few percent faster but push the peak memory
// of a run past 8 MiB.
inline constexpr size_t kOutputBufferSize = 1u << 20;
inline constexpr size_t kBlockSize = 1u << 15;

}  // namespace tamrix
