// An OutputFile with one buffer of its own, of a size fixed at construction:
// the writer fills it in place, and each time it is full, and at commit(),
// its bytes go to write_out(), which a subclass gives along with finish().
// After a write_out() that failed nothing more is written: put() and commit()
// return false and the bytes put after it are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "stream/aligned_buffer.h"
#include "stream/file_io.h"

namespace tamrix {

class BufferedOutputFile : public OutputFile {
 public:
  std::span<uint8_t> space() final;
  bool put(size_t n) final;
  // Writes out what is held, then calls finish() (also after a failure, so
  // that the file is closed and its traces removed).
  bool commit() final;

 protected:
  explicit BufferedOutputFile(size_t buffer_size);
  // Writes the n bytes (at least 1) or fails.
  virtual bool write_out(const uint8_t* data, size_t n) = 0;
  // Closes the file and puts it in place; `written` is false when a write
  // failed, and the file must then not appear.
  virtual bool finish(bool written) = 0;

 private:
  AlignedBuffer buffer_;
  size_t size_;
  size_t held_ = 0;
  bool failed_ = false;
};

}  // namespace tamrix
