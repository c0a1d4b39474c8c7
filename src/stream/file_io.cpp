#include "stream/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "stream/aligned_buffer.h"
#include "stream/background_job.h"
#include "stream/system_output_file.h"

namespace tamrix {

ptrdiff_t read_fully(InputFile& file, uint8_t* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    ptrdiff_t r = file.read(buffer + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ptrdiff_t>(got);
}

ptrdiff_t InputFile::read_chunk(const uint8_t** data, size_t n, uint8_t* fallback) {
  *data = fallback;
  return read_fully(*this, fallback, n);
}

namespace {

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { close(fd_); }
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buffer, n);
      if (r >= 0) return r;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

// A regular file read a chunk ahead, so that the kernel's copy out of the
// page cache overlaps the scan of the chunk before. Only regular files: a
// read ahead on a pipe could wait for data that never comes after the
// caller has stopped reading.
class ReadAheadFile final : public PosixInputFile {
 public:
  using PosixInputFile::PosixInputFile;
  ~ReadAheadFile() override { reading_.wait(); }

  ptrdiff_t read_chunk(const uint8_t** data, size_t n, uint8_t* fallback) override {
    if (chunk_size_ == 0) {
      chunk_size_ = n;
      buffers_[0] = std::make_unique<AlignedBuffer>(n);
      buffers_[1] = std::make_unique<AlignedBuffer>(n);
    }
    if (n != chunk_size_) return InputFile::read_chunk(data, n, fallback);
    int use = 0;
    ptrdiff_t got;
    if (ahead_in_flight_) {
      reading_.wait();
      ahead_in_flight_ = false;
      use = ahead_index_;
      got = ahead_result_;
    } else {
      got = read_fully(*this, buffers_[use]->get(), n);
    }
    if (got == static_cast<ptrdiff_t>(n)) {
      // A full chunk: more may follow. The other buffer is free, since the
      // caller has moved on from the chunk it held.
      ahead_index_ = use ^ 1;
      ahead_in_flight_ = true;
      reading_.submit([this, n] { ahead_result_ = read_fully(*this, buffers_[ahead_index_]->get(), n); });
    }
    *data = buffers_[use]->get();
    return got;
  }

 private:
  size_t chunk_size_ = 0;
  std::unique_ptr<AlignedBuffer> buffers_[2];
  bool ahead_in_flight_ = false;
  int ahead_index_ = 0;
  ptrdiff_t ahead_result_ = 0;
  BackgroundJob reading_;  // last: goes first, while the buffers are still there
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      close(fd);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) return std::make_unique<PosixInputFile>(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<ReadAheadFile>(fd);
  }

  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    return open_system_output(name);
  }

  bool same_file(const std::string& a, const std::string& b) override {
    struct stat sa, sb;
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
