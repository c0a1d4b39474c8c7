// Output writer: a thin front that fills the output file's own buffer in
// place, multi-byte values most significant byte first, and hands each full
// buffer back to the file. It neither opens nor closes the file, and prints
// nothing: when the file reports a failed write it sets failed(), drops all
// that is appended after it, and the caller reports the failure and ends
// the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stream/file_io.h"

namespace tamrix {

class OutputWriter {
 public:
  OutputWriter() { reset(nullptr); }
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Starting state: nothing held, `file` as the output file. With none,
  // the writer has failed at once.
  void reset(OutputFile* file);
  void write_byte(uint8_t byte);
  // The low n bytes (0 to 4) of value, most significant first.
  void write_bytes(uint32_t value, int n);
  // n bytes in bulk, the same bytes as n calls of write_byte.
  void write_run(const uint8_t* data, size_t n);
  // Hands the file what is filled. False if the file reported a failure; one
  // that shows only when the file writes its last bytes comes at commit().
  [[nodiscard]] bool finish_output();
  bool failed() const { return failed_; }
  // Bytes the writer takes before it hands its space to the file, which is
  // where a failed write first shows in failed(); at least one.
  size_t room() const { return static_cast<size_t>(end_ - next_); }

 private:
  // The space is full: hands it to the file and takes the next.
  void hand_over();
  void take_space();

  OutputFile* file_ = nullptr;
  uint8_t* begin_ = nullptr;  // the space taken from the file
  uint8_t* next_ = nullptr;   // where the next byte goes
  uint8_t* end_ = nullptr;
  bool failed_ = false;
  uint8_t discard_[64];  // where bytes go once failed, the file left alone
};

inline void OutputWriter::write_byte(uint8_t byte) {
  *next_++ = byte;
  if (next_ == end_) hand_over();
}

inline void OutputWriter::write_bytes(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) write_byte(static_cast<uint8_t>(value >> (8 * i)));
}

inline void OutputWriter::write_run(const uint8_t* data, size_t n) {
  if (failed_) return;
  while (n > 0) {
    size_t room = static_cast<size_t>(end_ - next_);
    size_t take = n < room ? n : room;
    std::memcpy(next_, data, take);
    next_ += take;
    data += take;
    n -= take;
    if (next_ == end_) hand_over();
  }
}

}  // namespace tamrix
