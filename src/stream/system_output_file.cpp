#include "stream/system_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "stream/aligned_buffer.h"
#include "stream/background_job.h"
#include "stream/buffer_sizes.h"

namespace tamrix {

OutputSystemCalls& output_system_calls() {
  static OutputSystemCalls calls{::write, ::close, ::rename};
  return calls;
}

namespace {

// The temporary file being written, so that an interrupt (Ctrl-C, a kill
// from a script) does not leave it behind. Only one output is open at a time.
char g_pending_temp[4096];

extern "C" void remove_pending_temp(int sig) {
  if (g_pending_temp[0] != '\0') unlink(g_pending_temp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void set_pending_temp(const std::string& path) {
  static bool handlers_installed = false;
  if (!handlers_installed) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_pending_temp);
    handlers_installed = true;
  }
  if (path.size() < sizeof g_pending_temp) {
    std::memcpy(g_pending_temp, path.c_str(), path.size() + 1);
  }
}

void clear_pending_temp() { g_pending_temp[0] = '\0'; }

// Largest request handed to write(). The kernel sizes the page-cache folios
// of a write by its length; on a virtual machine that hands its free memory
// back to the host, large folios are often fresh host memory whose first
// touch is slow: 1 MiB writes took 0.3 to 1.2 s per GiB, 128 KiB a steady 0.35.
constexpr size_t kWritePiece = 128u << 10;

bool write_all(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = output_system_calls().write(fd, data + done, std::min(kWritePiece, n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// The descriptor and names of an output, and how it ends.
class Target {
 public:
  // `temp` empty: written directly to `target`.
  Target(int fd, std::string target, std::string temp)
      : fd_(fd), target_(std::move(target)), temp_(std::move(temp)) {
    if (!temp_.empty()) set_pending_temp(temp_);
  }
  ~Target() {
    if (fd_ >= 0) output_system_calls().close(fd_);
    remove_temp();
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  int fd() const { return fd_; }

  // Closes the file and, when it was written whole, puts it in place. A
  // failed close counts as a failed write (NFS and quotas report late write
  // errors there): the temporary file is then removed, never renamed.
  bool finish(bool written) {
    int fd = fd_;
    fd_ = -1;  // closed even when close() fails: it must not be closed again
    bool ok = output_system_calls().close(fd) == 0 && written;
    if (ok && !temp_.empty()) {
      ok = output_system_calls().rename(temp_.c_str(), target_.c_str()) == 0;
      if (ok) {
        temp_.clear();
        clear_pending_temp();
      }
    }
    remove_temp();
    return ok;
  }

 private:
  void remove_temp() {
    if (temp_.empty()) return;
    unlink(temp_.c_str());
    temp_.clear();
    clear_pending_temp();
  }

  int fd_;
  std::string target_;
  std::string temp_;
};

// Two buffers of kOutputBufferSize, the only place the output's bytes are
// held: the writer fills one in place while a job of its own writes the
// other, so that the kernel's copy into the page cache overlaps the copy
// loop. The pair is the bounded channel between them: handing over a full
// buffer first waits for the write of the one before. A failed write is
// seen at the next hand-over or at commit(); from then on nothing is written.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string target, std::string temp)
      : target_(fd, std::move(target), std::move(temp)),
        buffers_{AlignedBuffer(kOutputBufferSize), AlignedBuffer(kOutputBufferSize)} {}
  ~PosixOutputFile() override { writing_.wait(); }

  std::span<uint8_t> space() override {
    if (failed_.load()) return {buffers_[filling_].get(), kOutputBufferSize};
    return {buffers_[filling_].get() + held_, kOutputBufferSize - held_};
  }
  bool put(size_t n) override {
    if (failed_.load()) return false;
    held_ += n;
    if (held_ == kOutputBufferSize) hand_over();
    return !failed_.load();
  }
  bool commit() override {
    if (!failed_.load()) hand_over();
    writing_.wait();
    bool written = !failed_.load();
    failed_ = true;  // nothing more goes out
    return target_.finish(written);
  }

 private:
  // Writes the buffer being filled behind, and starts filling the other one.
  void hand_over() {
    if (held_ == 0) return;
    const uint8_t* data = buffers_[filling_].get();
    size_t count = held_;
    writing_.submit([this, data, count] {
      if (!failed_.load() && !write_all(target_.fd(), data, count)) failed_ = true;
    });
    filling_ ^= 1;
    held_ = 0;
  }

  Target target_;
  AlignedBuffer buffers_[2];
  int filling_ = 0;
  size_t held_ = 0;  // bytes put into buffers_[filling_]
  std::atomic<bool> failed_{false};
  BackgroundJob writing_;  // last: goes first, while the buffers are still there
};

std::string folder_of(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

mode_t default_creation_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}



// The regular file a symbolic link leads to, or "" when `name` is no link or
// leads nowhere regular. Writing it under a temporary name beside it and
// renaming that over it keeps the link a link and, as for any regular
// target, leaves what it points to whole when a run fails.
std::string regular_file_behind_link(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return "";
  char* resolved = realpath(name.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string path(resolved);
  std::free(resolved);
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

// Writes `name` through what it is (a device, a FIFO, a link that leads
// nowhere regular or into a folder where no temporary file can be made).
std::unique_ptr<OutputFile> open_directly(const std::string& name) {
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd, name, std::string());
}

}  // namespace

bool output_goes_under_temporary_name(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  return !regular_file_behind_link(name).empty();
}

std::unique_ptr<OutputFile> open_system_output(const std::string& name) {
  struct stat st;
  bool exists = lstat(name.c_str(), &st) == 0;
  std::string target = name;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and FIFOs cannot be replaced by a rename without changing what
    // the name is; a link to a regular file has its target replaced.
    target = regular_file_behind_link(name);
    if (target.empty()) return open_directly(name);
    if (stat(target.c_str(), &st) != 0) return open_directly(name);
  }
  if (exists && access(target.c_str(), W_OK) != 0) return nullptr;
  if (target.empty()) return nullptr;
  mode_t mode = exists ? (st.st_mode & 07777) : default_creation_mode();
  std::string temp = folder_of(target) + "/.tamrix-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return target == name ? nullptr : open_directly(name);
  fchmod(fd, mode);
  if (exists) {
    // A replaced file keeps its owner where that may be given (as root);
    // otherwise it is ours, as any file we create.
    [[maybe_unused]] int ignored = fchown(fd, st.st_uid, st.st_gid);
  }
  return std::make_unique<PosixOutputFile>(fd, target, temp);
}

}  // namespace tamrix
