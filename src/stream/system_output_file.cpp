#include "stream/system_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "stream/aligned_buffer.h"
#include "stream/background_job.h"

namespace tamrix {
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

bool write_all(int fd, const uint8_t* data, size_t n, size_t* written) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, std::min(kWritePiece, n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  *written = done;
  return done == n;
}

// Gathers the writer's blocks into buffers of kCoalesceSize and writes each
// full one behind, on a job of its own, so that the kernel's copy into the
// page cache overlaps the scan of the next bytes and the caller never waits
// for a system call. Two buffers: the one being filled and the one being
// written. A failed write is reported at a later write or at commit, and the
// output is then dropped.
class PosixOutputFile final : public OutputFile {
 public:
  static constexpr size_t kCoalesceSize = 512u << 10;

  // `temp` empty: written directly to `target`.
  PosixOutputFile(int fd, std::string target, std::string temp)
      : fd_(fd), target_(std::move(target)), temp_(std::move(temp)),
        buffers_{AlignedBuffer(kCoalesceSize), AlignedBuffer(kCoalesceSize)} {
    if (!temp_.empty()) set_pending_temp(temp_);
  }
  ~PosixOutputFile() override {
    writing_.wait();
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) {
      unlink(temp_.c_str());
      clear_pending_temp();
    }
  }
  size_t write(const uint8_t* data, size_t n) override {
    if (failed_.load()) return 0;
    if (n > kCoalesceSize - held_) hand_over();
    if (n >= kCoalesceSize) {
      writing_.wait();
      size_t written = 0;
      if (!write_all(fd_, data, n, &written)) failed_ = true;
      return written;
    }
    std::memcpy(buffers_[filling_].get() + held_, data, n);
    held_ += n;
    return n;
  }
  bool commit() override {
    hand_over();
    writing_.wait();
    bool ok = !failed_.load();
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || !ok) return false;
    if (temp_.empty()) return true;
    if (rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    clear_pending_temp();
    return true;
  }

 private:
  // Writes the buffer being filled behind, and starts filling the other one.
  void hand_over() {
    if (held_ == 0) return;
    const uint8_t* data = buffers_[filling_].get();
    size_t count = held_;
    writing_.submit([this, data, count] {
      size_t written = 0;
      if (!failed_.load() && !write_all(fd_, data, count, &written)) failed_ = true;
    });
    filling_ ^= 1;
    held_ = 0;
  }

  int fd_;
  std::string target_;
  std::string temp_;
  AlignedBuffer buffers_[2];
  int filling_ = 0;
  size_t held_ = 0;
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

}  // namespace

bool output_goes_under_temporary_name(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::unique_ptr<OutputFile> open_system_output(const std::string& name) {
  struct stat st;
  bool exists = lstat(name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices, FIFOs and links cannot be replaced by a rename without
    // changing what the name is; write through them.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixOutputFile>(fd, name, std::string());
  }
  if (exists && access(name.c_str(), W_OK) != 0) return nullptr;
  if (name.empty()) return nullptr;
  mode_t mode = exists ? (st.st_mode & 07777) : default_creation_mode();
  std::string temp = folder_of(name) + "/.tamrix-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  fchmod(fd, mode);
  if (exists) {
    // A replaced file keeps its owner where that may be given (as root);
    // otherwise it is ours, as any file we create.
    [[maybe_unused]] int ignored = fchown(fd, st.st_uid, st.st_gid);
  }
  return std::make_unique<PosixOutputFile>(fd, name, temp);
}

}  // namespace tamrix
