// A fixed byte buffer on a page boundary. The kernel copies to and from a
// page-aligned buffer several times faster than to one at a malloc offset,
// which is most of the cost of reading a file from the page cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace tamrix {

class AlignedBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  explicit AlignedBuffer(size_t size)
      : data_(static_cast<uint8_t*>(::operator new(size, std::align_val_t{kAlignment}))) {}
  ~AlignedBuffer() { ::operator delete(data_, std::align_val_t{kAlignment}); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  uint8_t* get() const { return data_; }
  uint8_t& operator[](size_t i) const { return data_[i]; }

 private:
  uint8_t* data_;
};

}  // namespace tamrix
