// File layer: the seam between the passes and the operating system.
// Passes open files through a FileSystem, so tests can hand them in-memory
// files that fail on demand. An OutputFile appears whole or not at all: it is
// written under a temporary name and only commit() puts it in place; dropping
// it uncommitted removes the temporary file and leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tamrix {

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes. Returns the count read, 0 at the end of the file,
  // -1 on a read error. May return fewer than n bytes before the end.
  virtual ptrdiff_t read(uint8_t* buffer, size_t n) = 0;
  // Reads the next chunk as read_fully does and points *data at it. The bytes
  // are in `fallback` (n bytes), or in storage the file keeps, and stay valid
  // until the next call. The system's regular files read the following chunk
  // ahead while the caller works on this one; its outcome, a read error
  // included, is what the next call returns.
  virtual ptrdiff_t read_chunk(const uint8_t** data, size_t n, uint8_t* fallback);
};

// Reads until `n` bytes have come or the file has ended, so that a pipe is
// read like a file. Returns the count read (< n only at the end of the file),
// or -1 on a read error.
ptrdiff_t read_fully(InputFile& file, uint8_t* buffer, size_t n);

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes n bytes in one request. Returns the count written; less than n
  // means the write failed (disk full, I/O error). The system's files may
  // gather requests and report a failure at a later write or at commit().
  virtual size_t write(const uint8_t* data, size_t n) = 0;
  // Closes the file and puts it in place under its target name. False when
  // the close or the rename failed; the target then keeps what it had.
  virtual bool commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens a file for reading in binary mode; null when it cannot be opened
  // (missing, unreadable, a folder).
  virtual std::unique_ptr<InputFile> open_for_reading(const std::string& name) = 0;
  // Opens a file for writing; null when it cannot be created or is an
  // existing file that is not writable.
  virtual std::unique_ptr<OutputFile> open_for_writing(const std::string& name) = 0;
  // True when both names exist and are the same file (same device and inode),
  // however they are spelt.
  virtual bool same_file(const std::string& a, const std::string& b) = 0;
  // True when `name` is a regular file (links followed), which two readers
  // can read at the same time, each seeing the same bytes. False when unsure.
  virtual bool is_regular_file(const std::string& /*name*/) { return false; }
  // True when open_for_writing(name) writes under a temporary name, so that
  // an output dropped uncommitted leaves no trace. False when unsure.
  virtual bool writes_under_temporary_name(const std::string& /*name*/) { return false; }
};

// The operating system's files. A regular target is written under a
// temporary name in its own folder and renamed over the target on commit;
// a target that exists and is not a regular file (a device, a FIFO, a
// symbolic link) is written directly.
FileSystem& system_files();

}  // namespace tamrix
