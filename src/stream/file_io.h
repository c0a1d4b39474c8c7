// File layer: the seam between the passes and the operating system.
// Passes open files through a FileSystem, so tests can hand them in-memory
// files that fail on demand. An OutputFile owns the buffers its bytes pass
// through, and appears whole or not at all: it is written under a temporary
// name and only commit() puts it in place; dropping it uncommitted removes
// the temporary file and leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tamrix {

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes. Returns the count read, 0 at the end of the file,
  // -1 on a read error. May return fewer than n bytes before the end.
  virtual ptrdiff_t read(uint8_t* buffer, size_t n) = 0;
};

// Reads until `n` bytes have come or the file has ended, so that a pipe is
// read like a file. Returns the count read (< n only at the end of the file),
// or -1 on a read error.
ptrdiff_t read_fully(InputFile& file, uint8_t* buffer, size_t n);

// The file owns the buffer its bytes pass through: a writer fills the space
// the file hands out and gives it back with put(), so that the bytes are
// copied once on their way to the system.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Room for the next bytes of the file, at least one byte, owned by the file
  // and valid until the next put() or commit().
  virtual std::span<uint8_t> space() = 0;
  // The first n bytes of space() (n at most its size) are the next bytes of
  // the file. False once writing has failed (disk full, I/O error); what is
  // put after that is dropped. The bytes may be written later, so a failure
  // may show only at a later put() or at commit().
  virtual bool put(size_t n) = 0;
  // Writes what is held, closes the file and puts it in place under its
  // target name. False when a write, the close or the rename failed; the
  // target then keeps what it had.
  virtual bool commit() = 0;
};

// Puts n bytes into `file` through its space. False when writing failed.
bool write_fully(OutputFile& file, const uint8_t* data, size_t n);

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
// a symbolic link to a regular file has that file replaced the same way;
// any other target that exists (a device, a FIFO) is written directly.
FileSystem& system_files();

}  // namespace tamrix
