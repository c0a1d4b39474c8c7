// Output writer: collects the output bytes in one kBlockSize buffer and hands
// them to the output file a full block at a time, multi-byte values most
// significant byte first. It neither opens nor closes the file. A short write
// sets failed(); everything appended after that is dropped, and the caller
// reports the failure and ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "stream/aligned_buffer.h"
#include "stream/file_io.h"
#include "stream/buffer_sizes.h"

namespace tamrix {

class OutputWriter {
 public:
  OutputWriter();

  // Starting state: nothing held, `file` (or none) as the output file.
  void reset(OutputFile* file);
  void write_byte(uint8_t byte);
  // The low n bytes (1 to 4) of value, most significant first.
  void write_bytes(uint32_t value, int n);
  // n bytes in bulk; the blocks reaching the file are the same as with n
  // calls of write_byte.
  void write_run(const uint8_t* data, size_t n);
  // Writes what is held, if anything. False if any write of the file failed.
  [[nodiscard]] bool finish_output();
  bool failed() const { return failed_; }

 private:
  void flush_output();

  AlignedBuffer buffer_;
  OutputFile* file_ = nullptr;
  int32_t fill_index_ = -1;  // index of the last byte held; -1 when empty
  bool failed_ = false;
};

inline void OutputWriter::write_byte(uint8_t byte) {
  buffer_[++fill_index_] = byte;
  if (fill_index_ == static_cast<int32_t>(kBlockSize) - 1) flush_output();
}

inline void OutputWriter::write_bytes(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) write_byte(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace tamrix
