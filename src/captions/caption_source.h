// Caption source file: a 4-byte header that is ignored, then two-byte caption
// pairs, handed out one per data element across the whole run, and the null
// pair once the file is used up. A read error (not the end of the file)
// shows in status() and must fail the run; the caller owns the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "stream/file_io.h"
#include "stream/status.h"

namespace tamrix {

class CaptionSource {
 public:
  explicit CaptionSource(FileSystem& files) : files_(files) {}

  // Opens the file and reads its header: kCannotOpen when it cannot be opened.
  Status open_caption_source(const std::string& name);
  // The next pair, first byte in the high half; the null pair once the file
  // has ended. A last odd byte comes with the second byte of the pair before.
  uint16_t read_caption_pair();
  void close_caption_source();
  // True after a read error (not the end of the file): the run must not
  // report success.
  bool failed() const { return failed_; }
  Status status() const { return failed_ ? Status(Fault::kReadError, name_) : Status(); }

 private:
  // Reads up to n bytes into buffer_ (n = 2 or 4). Returns the count.
  size_t read_into_buffer(size_t n);
  void exhaust();

  FileSystem& files_;
  std::unique_ptr<InputFile> file_;
  std::string name_;
  uint8_t buffer_[4] = {0, 0, 0, 0};
  // Read-ahead from the file, so that pairs do not cost a read each.
  uint8_t ahead_[4096];
  size_t ahead_pos_ = 0;
  size_t ahead_fill_ = 0;
  bool failed_ = false;
};

}  // namespace tamrix
