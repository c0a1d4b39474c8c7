/*
 * Reads input files through POSIX descriptors, and adds the loops that hide short reads and small
 * buffers from callers. system_files() hands out one shared file system, which opens inputs itself
 * and passes outputs on to open_system_output(). Failures come back as null, -1 or false, without
 * the errno behind them.
 */
#include "stream/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "stream/system_output_file.h"

namespace tamrix {

ptrdiff_t read_fully(InputFile& file, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    ptrdiff_t r = file.read(buffer + got, n - got);
    // The count so far is dropped: an error after 300 of 1000 bytes gives -1, not 300.
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ptrdiff_t>(got);
}

bool write_fully(OutputFile& file, const uint8_t* data, size_t n) {
  while (n > 0) {
    std::span<uint8_t> room = file.space();
    // With 10 bytes to put and room for 4, this turn takes 4 and the next asks for space again.
    size_t take = std::min(n, room.size());
    std::memcpy(room.data(), data, take);
    if (!file.put(take)) return false;
    data += take;
    n -= take;
  }
  return true;
}

namespace {

class PosixInputFile final : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { close(fd_); }
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buffer, n);
      if (r >= 0) return r;
      // EINTR means a signal came before any byte was read, so trying again loses nothing.
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // A read-only open() succeeds on a folder, so the type has to be checked here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    if (S_ISREG(st.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixInputFile>(fd);
  }

  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    return open_system_output(name);
  }

  bool same_file(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
    // A name that cannot be examined, such as an output not yet created, counts as a different
    // file.
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  bool is_regular_file(const std::string& name) override {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool writes_under_temporary_name(const std::string& name) override {
    return output_goes_under_temporary_name(name);
  }
};

}  // namespace

FileSystem& system_files() {
  static PosixFileSystem files;
  return files;
}

}  // namespace tamrix
