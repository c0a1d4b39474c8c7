// Status: the outcome of an operation on a file, as a value. The stream and
// caption layers print nothing; every call of theirs that can fail returns
// one of these (what failed, on which file), and each program's driver
// turns it into its own words and exit status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace tamrix {

enum class Fault : uint8_t {
  kNone,
  kCannotOpen,     // cannot be opened for reading (missing, unreadable, a folder)
  kNothingToRead,  // opened, but yields no byte
  kReadError,      // a read failed: the file is not known to have ended
  kCannotCreate,   // cannot be opened for writing
  kWriteError,     // a write came up short (disk full, I/O error)
  kCommitError,    // closing or renaming into place failed; the target is as it was
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Fault fault, std::string file) : fault_(fault), file_(std::move(file)) {}
  static Status ok_status() { return Status(); }

  bool ok() const { return fault_ == Fault::kNone; }
  Fault fault() const { return fault_; }
  // The file the fault is about, as the caller named it.
  const std::string& file() const { return file_; }

 private:
  Fault fault_ = Fault::kNone;
  std::string file_;
};

}  // namespace tamrix
