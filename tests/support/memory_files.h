// In-memory files and console for running the passes on byte vectors.
// MemoryFileSystem holds named byte vectors; outputs land in `files` only on
// commit, as with the real file layer. Each output owns one buffer and writes
// it each time it fills, and at commit. Faults are injected per file system:
// a read or write call that fails, short read counts, a failing commit.
// Two passes may use one file system from two threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "stream/buffer_sizes.h"
#include "stream/buffered_output_file.h"
#include "stream/console.h"
#include "stream/file_io.h"

namespace tamrix::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct FaultPlan {
  int fail_read_call = -1;       // the read call (0-based, counted over all inputs) that returns -1
  size_t max_read = SIZE_MAX;    // at most this many bytes per read call (short reads)
  int fail_write_call = -1;      // the write call (0-based, over all outputs) that fails
  size_t short_write_count = 0;  // bytes that call still writes (at most all but one)
  bool fail_commit = false;      // commit() of every output fails
};

// A mutex that copies as a fresh one, so that file systems can be copied.
struct CopyableMutex {
  CopyableMutex() = default;
  CopyableMutex(const CopyableMutex&) {}
  CopyableMutex& operator=(const CopyableMutex&) { return *this; }
  std::mutex mutex;
};

class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, Bytes> files;
  // Whether the files count as regular files and outputs go under a
  // temporary name, as on disk: the insertion run then counts and muxes at
  // the same time. Off by default, so that passes run in a fixed order.
  bool regular_files = false;
  std::set<std::string> unopenable;            // open_for_reading gives null
  std::set<std::string> uncreatable;           // open_for_writing gives null
  std::map<std::string, std::string> aliases;  // name -> the name of the file it is
  FaultPlan faults;

  size_t buffer_size = kBlockSize;  // of every output opened after it is set

  int read_calls = 0;
  int write_calls = 0;    // buffers written, over all outputs
  int failed_writes = 0;  // write calls that the fault plan made fail
  int open_outputs = 0;   // outputs opened and not yet dropped
  int open_inputs = 0;    // inputs opened and not yet dropped

  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override;
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override;
  bool is_regular_file(const std::string& name) override {
    return regular_files && files.count(resolve(name)) > 0;
  }
  bool writes_under_temporary_name(const std::string&) override { return regular_files; }
  bool same_file(const std::string& a, const std::string& b) override {
    std::string ra = resolve(a), rb = resolve(b);
    return ra == rb && files.count(ra) > 0;
  }
  // Guards the maps and counters above while two threads use them.
  std::mutex& lock() { return guard_.mutex; }
  std::string resolve(const std::string& name) const {
    auto it = aliases.find(name);
    return it == aliases.end() ? name : it->second;
  }

 private:
  CopyableMutex guard_;
};

class MemoryInputFile final : public InputFile {
 public:
  // Made under the file system's lock (open_for_reading holds it).
  MemoryInputFile(MemoryFileSystem& fs, Bytes data) : fs_(fs), data_(std::move(data)) {
    ++fs_.open_inputs;
  }
  ~MemoryInputFile() override {
    std::lock_guard<std::mutex> hold(fs_.lock());
    --fs_.open_inputs;
  }
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    {
      std::lock_guard<std::mutex> hold(fs_.lock());
      if (fs_.read_calls++ == fs_.faults.fail_read_call) return -1;
    }
    size_t left = data_.size() - pos_;
    size_t take = std::min({n, left, fs_.faults.max_read});
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(pos_), take, buffer);
    pos_ += take;
    return static_cast<ptrdiff_t>(take);
  }

 private:
  MemoryFileSystem& fs_;
  Bytes data_;
  size_t pos_ = 0;
};

class MemoryOutputFile final : public BufferedOutputFile {
 public:
  MemoryOutputFile(MemoryFileSystem& fs, std::string name)
      : BufferedOutputFile(fs.buffer_size), fs_(fs), name_(std::move(name)) {
    ++fs_.open_outputs;
  }
  ~MemoryOutputFile() override { --fs_.open_outputs; }

 private:
  bool write_out(const uint8_t* data, size_t n) override {
    std::lock_guard<std::mutex> hold(fs_.lock());
    if (fs_.write_calls++ == fs_.faults.fail_write_call) {
      ++fs_.failed_writes;
      size_t count = std::min(n - 1, fs_.faults.short_write_count);
      staged_.insert(staged_.end(), data, data + count);
      return false;
    }
    staged_.insert(staged_.end(), data, data + n);
    return true;
  }
  bool finish(bool written) override {
    std::lock_guard<std::mutex> hold(fs_.lock());
    if (!written || fs_.faults.fail_commit) return false;
    fs_.files[fs_.resolve(name_)] = std::move(staged_);
    return true;
  }

  MemoryFileSystem& fs_;
  std::string name_;
  Bytes staged_;
};

inline std::unique_ptr<InputFile> MemoryFileSystem::open_for_reading(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock());
  std::string real = resolve(name);
  auto it = files.find(real);
  if (it == files.end() || unopenable.count(name) > 0) return nullptr;
  return std::make_unique<MemoryInputFile>(*this, it->second);
}

inline std::unique_ptr<OutputFile> MemoryFileSystem::open_for_writing(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock());
  if (uncreatable.count(name) > 0) return nullptr;
  return std::make_unique<MemoryOutputFile>(*this, name);
}

// Another file system with every call passed on; tests override the calls
// they watch or change.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    return inner_.open_for_reading(name);
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    return inner_.open_for_writing(name);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return inner_.same_file(a, b);
  }

 private:
  FileSystem& inner_;
};

// Captures both streams; `transcript` keeps their interleaving, each piece
// tagged "1:" (standard output) or "2:" (standard error).
class MemoryConsole final : public Console {
 public:
  std::string out;
  std::string err;
  std::vector<std::string> transcript;

  void write_out(std::string_view text) override {
    out += text;
    transcript.push_back("1:" + std::string(text));
  }
  void write_err(std::string_view text) override {
    err += text;
    transcript.push_back("2:" + std::string(text));
  }
};

}  // namespace tamrix::testing
