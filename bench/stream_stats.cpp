// tamrix_stream_stats FILE: what a benchmark stream is made of, so that the
// report shows the stream is the kind it claims to be. Prints one line of
// name-value pairs: bytes, start codes (every one, slices included), slice
// codes, pictures, GOPs, the average bytes between start codes, and the bit
// rate at the first sequence header's picture rate (0 when there is none).
// Exit status 1, with a message, when the file cannot be opened or read.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mpeg/start_codes.h"
#include "stream/buffer_sizes.h"
#include "stream/start_code_search.h"

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;  // 00 00 01 B3
// The picture rate sits in the low four bits of the header's fourth byte,
// behind width, height and aspect ratio.
constexpr uint64_t kRateByteOffset = 3;
constexpr uint8_t kRateCodeMask = 0x0F;

// Pictures a second by picture rate code, 1 to 8; 0 for the reserved ones.
double picture_rate(uint8_t code) {
  constexpr double kRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return code < sizeof kRates / sizeof kRates[0] ? kRates[code] : 0;
}

struct Counts {
  uint64_t bytes = 0;
  uint64_t codes = 0;
  uint64_t slices = 0;
  uint64_t pictures = 0;
  uint64_t gops = 0;
  double rate = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> buffer(tamrix::kChunkSize);
  Counts counts;
  uint32_t state = ~uint32_t{0};
  // Where the picture rate byte of the first sequence header lies, once one
  // has been found; it may be in a later read than the code.
  uint64_t rate_at = UINT64_MAX;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    const uint64_t start = counts.bytes;
    if (rate_at >= start && rate_at < start + got) {
      counts.rate = picture_rate(buffer[rate_at - start] & kRateCodeMask);
    }
    size_t pos = 0;
    while (pos < got) {
      pos += tamrix::find_start_code_end(buffer.data() + pos, got - pos, state);
      if (!tamrix::is_start_code(state)) continue;
      ++counts.codes;
      if (tamrix::is_slice_start_code(state)) ++counts.slices;
      if (state == tamrix::kPictureStartCode) ++counts.pictures;
      if (state == tamrix::kGopStartCode) ++counts.gops;
      if (state == kSequenceHeaderCode && rate_at == UINT64_MAX) {
        rate_at = start + pos + kRateByteOffset;
        if (rate_at < start + got) counts.rate = picture_rate(buffer[pos + kRateByteOffset] & kRateCodeMask);
      }
      // As the passes do: no byte of one code begins the next.
      state = ~uint32_t{0};
    }
    counts.bytes += got;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    std::fprintf(stderr, "%s: read error\n", argv[1]);
    return 1;
  }
  const double per_code = counts.codes ? static_cast<double>(counts.bytes) / counts.codes : 0;
  const double seconds = counts.rate > 0 ? counts.pictures / counts.rate : 0;
  const double mbit = seconds > 0 ? counts.bytes * 8.0 / seconds / 1e6 : 0;
  std::printf(
      "bytes %llu start_codes %llu slice_codes %llu pictures %llu gops %llu "
      "bytes_per_code %.1f picture_rate %.3f mbit_per_s %.2f\n",
      static_cast<unsigned long long>(counts.bytes), static_cast<unsigned long long>(counts.codes),
      static_cast<unsigned long long>(counts.slices), static_cast<unsigned long long>(counts.pictures),
      static_cast<unsigned long long>(counts.gops), per_code, counts.rate, mbit);
  return 0;
}
