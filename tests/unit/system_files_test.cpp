// The operating system's file layer in a scratch folder: outputs written
// under a temporary name beside the target and put in place only by commit,
// what is written directly (links, FIFOs, devices), what is refused, and
// which names are the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "stream/file_io.h"
#include "stream/buffer_sizes.h"
#include "stream/system_output_file.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"
#include "tamrix/command_line.h"

namespace tamrix {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool write_text(OutputFile& out, const std::string& text) {
  return write_fully(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class SystemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tamrix-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::vector<std::string> temp_files(const std::string& folder) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".tamrix-", 0) == 0) found.push_back(name);
    }
    return found;
  }

  static ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static mode_t mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string dir_;
  FileSystem& files_ = system_files();
};

TEST_F(SystemFiles, TargetIsReplacedOnlyAtCommit) {
  fs::create_directory(path("sub"));
  const std::string target = path("sub/out.m2v");
  write_file(target, "old");
  const ino_t old_inode = inode(target);
  auto out = files_.open_for_writing(target);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(*out, std::string(kBlockSize + 1, 'n')));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(temp_files(path("sub")).size(), 1u);  // beside the target,
  EXPECT_TRUE(temp_files(dir_).empty());           // not in the current folder
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(read_file(target), std::string(kBlockSize + 1, 'n'));
  EXPECT_NE(inode(target), old_inode);
  out.reset();
  EXPECT_TRUE(temp_files(path("sub")).empty());
}

TEST_F(SystemFiles, DroppedWithoutCommitLeavesTheTargetAndNoTemporaryFile) {
  write_file(path("old.m2v"), "old");
  for (const char* name : {"old.m2v", "new.m2v"}) {
    SCOPED_TRACE(name);
    auto out = files_.open_for_writing(path(name));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text(*out, std::string(2 * kChunkSize, 'x')));
    out.reset();
    EXPECT_TRUE(temp_files(dir_).empty());
  }
  EXPECT_EQ(read_file(path("old.m2v")), "old");
  EXPECT_FALSE(fs::exists(path("new.m2v")));
}

TEST_F(SystemFiles, ReplacedFileKeepsItsModeAndANewOneGetsTheUmask) {
  const std::string target = path("out.m2v");
  write_file(target, "old");
  chmod(target.c_str(), 0604);
  auto out = files_.open_for_writing(target);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(mode(target), 0604u);

  mode_t mask = umask(027);
  auto fresh = files_.open_for_writing(path("fresh.m2v"));
  umask(mask);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->commit());
  EXPECT_EQ(mode(path("fresh.m2v")), 0640u);
}

TEST_F(SystemFiles, FolderIsRefusedForReadingAndWriting) {
  fs::create_directory(path("folder.bin"));
  EXPECT_EQ(files_.open_for_reading(path("folder.bin")), nullptr);
  EXPECT_EQ(files_.open_for_writing(path("folder.bin")), nullptr);
  EXPECT_EQ(files_.open_for_reading(path("missing.m2v")), nullptr);
  EXPECT_EQ(files_.open_for_writing(path("missing-folder/out.m2v")), nullptr);
  EXPECT_TRUE(fs::is_directory(path("folder.bin")));
}

TEST_F(SystemFiles, SameFileAcrossSpellingsAndLinks) {
  fs::create_directory(path("sub"));
  write_file(path("in.m2v"), "stream");
  write_file(path("other.m2v"), "stream");
  ASSERT_EQ(link(path("in.m2v").c_str(), path("hard.m2v").c_str()), 0);
  ASSERT_EQ(symlink("in.m2v", path("soft.m2v").c_str()), 0);
  const std::string name = path("in.m2v");
  for (const std::string& spelling :
       {name, dir_ + "/./in.m2v", dir_ + "/sub/../in.m2v", dir_ + "//in.m2v", path("hard.m2v"),
        path("soft.m2v")}) {
    EXPECT_TRUE(files_.same_file(spelling, name)) << spelling;
    EXPECT_TRUE(files_.same_file(name, spelling)) << spelling;
  }
  EXPECT_FALSE(files_.same_file(name, path("other.m2v")));  // same content, another file
  EXPECT_FALSE(files_.same_file(name, path("missing.m2v")));
  EXPECT_FALSE(files_.same_file(path("missing.m2v"), path("missing.m2v")));
}

TEST_F(SystemFiles, WritingToAFullDeviceFailsAtAWriteOrAtCommit) {
  auto out = files_.open_for_writing("/dev/full");
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> block(kBlockSize, 0x11);
  bool failed = false;
  // More than the file may hold before it writes.
  for (size_t written = 0; written < 2 * kChunkSize && !failed; written += kBlockSize) {
    failed = !write_fully(*out, block.data(), block.size());
  }
  if (!failed) failed = !out->commit();
  EXPECT_TRUE(failed);
}

// A link to a regular file (here in another folder) has that file replaced
// under a temporary name beside it: the link stays, and until the commit,
// or when the output is dropped, the file keeps what it had.
TEST_F(SystemFiles, SymbolicLinkTargetIsReplacedOnlyAtCommit) {
  fs::create_directory(path("elsewhere"));
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    write_file(path("elsewhere/real.m2v"), "old");
    fs::remove(path("link.m2v"));
    ASSERT_EQ(symlink("elsewhere/real.m2v", path("link.m2v").c_str()), 0);
    EXPECT_TRUE(files_.writes_under_temporary_name(path("link.m2v")));
    auto out = files_.open_for_writing(path("link.m2v"));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text(*out, "new"));
    EXPECT_EQ(read_file(path("elsewhere/real.m2v")), "old");
    if (commit) {
      ASSERT_TRUE(out->commit());
    }
    out.reset();
    EXPECT_TRUE(fs::is_symlink(path("link.m2v")));
    EXPECT_EQ(read_file(path("elsewhere/real.m2v")), commit ? "new" : "old");
    EXPECT_TRUE(temp_files(path("elsewhere")).empty());
    EXPECT_TRUE(temp_files(dir_).empty());
  }
}

TEST_F(SystemFiles, FifoTargetIsWrittenDirectly) {
  const std::string fifo = path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = read_file(fifo); });
  auto out = files_.open_for_writing(fifo);
  ASSERT_NE(out, nullptr);
  const std::string data(kBlockSize * 3 + 7, 'f');
  EXPECT_TRUE(write_text(*out, data));
  EXPECT_TRUE(out->commit());
  out.reset();
  reader.join();
  EXPECT_EQ(got, data);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(temp_files(dir_).empty());
}

TEST_F(SystemFiles, PipeIsReadInWholeChunks) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const size_t total = kChunkSize + kChunkSize / 3;
  std::thread writer([&] {
    std::vector<uint8_t> piece(4093, 0x22);
    for (size_t sent = 0; sent < total;) {
      size_t n = std::min(piece.size(), total - sent);
      ssize_t w = write(ends[1], piece.data(), n);
      if (w <= 0) break;
      sent += static_cast<size_t>(w);
    }
    close(ends[1]);
  });
  auto in = files_.open_for_reading("/dev/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> chunk(kChunkSize);
  EXPECT_EQ(read_fully(*in, chunk.data(), kChunkSize), static_cast<ptrdiff_t>(kChunkSize));
  EXPECT_EQ(read_fully(*in, chunk.data(), kChunkSize), static_cast<ptrdiff_t>(total - kChunkSize));
  EXPECT_EQ(read_fully(*in, chunk.data(), kChunkSize), 0);
  writer.join();
}

// A regular file read in chunks: each whole, the short last one and the end
// after it; a file of whole chunks ends in 0.
TEST_F(SystemFiles, RegularFileIsReadInWholeChunks) {
  for (size_t size : {kChunkSize * 3 + kChunkSize / 2, kChunkSize * 2, size_t{5}}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / kChunkSize);
    write_file(path("in.m2v"), data);
    auto in = files_.open_for_reading(path("in.m2v"));
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> chunk(kChunkSize);
    std::string got;
    for (;;) {
      ptrdiff_t n = read_fully(*in, chunk.data(), kChunkSize);
      ASSERT_GE(n, 0);
      got.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
      if (static_cast<size_t>(n) < kChunkSize) break;  // a short chunk is the last
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(read_fully(*in, chunk.data(), kChunkSize), 0);
  }
}

TEST_F(SystemFiles, NameLongerThan255CharactersIsUsedWhole) {
  const std::string folder = path(std::string(200, 'd'));
  fs::create_directory(folder);
  const std::string name = folder + "/" + std::string(250, 'n') + ".m2v";
  ASSERT_GT(name.size(), 255u);  // where a 256-byte name buffer would cut it
  auto out = files_.open_for_writing(name);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(*out, "long"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(read_file(name), "long");
  EXPECT_NE(files_.open_for_reading(name), nullptr);
  EXPECT_TRUE(temp_files(folder).empty());
}

// Root may write any file, so as root the check runs with the real and
// effective user ids of nobody (the saved id stays root to come back), in a
// folder that nobody may write into: a rename over the file would succeed
// there, only the refusal keeps it.
TEST_F(SystemFiles, ExistingFileThatMayNotBeWrittenIsRefused) {
  const std::string target = path("readonly.m2v");
  write_file(target, "keep");
  chmod(target.c_str(), 0444);
  const bool root = geteuid() == 0;
  if (root) {
    chmod(dir_.c_str(), 0777);
    ASSERT_EQ(setresuid(65534, 65534, 0), 0);
  }
  auto out = files_.open_for_writing(target);
  const bool writable_folder = access(dir_.c_str(), W_OK) == 0;
  if (root) {
    ASSERT_EQ(setresuid(0, 0, 0), 0);
  }
  EXPECT_TRUE(writable_folder);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_TRUE(temp_files(dir_).empty());
}

// ---- failing system calls ---------------------------------------------------

// What the output files' system calls do in a test: one write call that fails
// (EIO, or a return of 0), every write cut short, a failing close or rename.
struct CallFaults {
  int fail_write_call = -1;  // 0-based, over the files opened
  bool write_returns_zero = false;
  size_t max_write = SIZE_MAX;
  bool fail_close = false;
  bool fail_rename = false;
};

CallFaults g_faults;
std::atomic<int> g_write_calls{0};  // a file may write on a thread of its own

ssize_t faulty_write(int fd, const void* data, size_t n) {
  if (g_write_calls++ == g_faults.fail_write_call) {
    if (g_faults.write_returns_zero) return 0;
    errno = EIO;
    return -1;
  }
  return ::write(fd, data, std::min(n, g_faults.max_write));
}

int faulty_close(int fd) {
  // Closed all the same, as the kernel does when close() reports a late
  // write error (NFS, a full quota).
  int result = ::close(fd);
  if (!g_faults.fail_close) return result;
  errno = EIO;
  return -1;
}

int faulty_rename(const char* from, const char* to) {
  if (!g_faults.fail_rename) return ::rename(from, to);
  errno = EXDEV;
  return -1;
}

// Puts `faults` in force for the output files opened while it lives.
class InjectedCalls {
 public:
  explicit InjectedCalls(const CallFaults& faults) : saved_(output_system_calls()) {
    g_faults = faults;
    g_write_calls = 0;
    output_system_calls() = {faulty_write, faulty_close, faulty_rename};
  }
  ~InjectedCalls() { output_system_calls() = saved_; }
  InjectedCalls(const InjectedCalls&) = delete;
  InjectedCalls& operator=(const InjectedCalls&) = delete;

 private:
  OutputSystemCalls saved_;
};

CallFaults write_fails_at(int call, bool returns_zero = false) {
  CallFaults faults;
  faults.fail_write_call = call;
  faults.write_returns_zero = returns_zero;
  return faults;
}

CallFaults short_writes(size_t at_most) {
  CallFaults faults;
  faults.max_write = at_most;
  return faults;
}

CallFaults close_fails() {
  CallFaults faults;
  faults.fail_close = true;
  return faults;
}

CallFaults rename_fails() {
  CallFaults faults;
  faults.fail_rename = true;
  return faults;
}

struct CallFaultCase {
  const char* edge;
  CallFaults faults;
  bool replaced_target_commits;  // written under a temporary name
  bool direct_target_commits;    // written through a symbolic link
};

const CallFaultCase kCallFaultCases[] = {
    {"NoFault", {}, true, true},
    {"ShortWrites", short_writes(1000), true, true},
    {"FirstWriteFails", write_fails_at(0), false, false},
    {"LaterWriteFails", write_fails_at(5), false, false},
    {"WriteWritesNothing", write_fails_at(2, true), false, false},
    {"CloseFails", close_fails(), false, false},
    {"RenameFails", rename_fails(), false, true},  // a direct target is not renamed
};

// More than the file's buffer holds, several times over, and not a multiple
// of any buffer size.
std::string output_bytes() {
  std::string data(2 * kChunkSize + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4099);
  return data;
}

class SystemCallFaults : public SystemFiles,
                         public ::testing::WithParamInterface<CallFaultCase> {};

// A fault anywhere fails commit(), which removes the temporary file at once
// and leaves the target as it was; short writes are only slower.
TEST_P(SystemCallFaults, ReplacedTargetChangesOnlyWhenEveryCallSucceeded) {
  const CallFaultCase& c = GetParam();
  const std::string target = path("out.m2v");
  write_file(target, "old");
  const ino_t old_inode = inode(target);
  const std::string data = output_bytes();
  InjectedCalls calls(c.faults);
  auto out = files_.open_for_writing(target);
  ASSERT_NE(out, nullptr);
  const bool wrote = write_text(*out, data);  // a failure may show only at commit
  const bool committed = out->commit();
  EXPECT_EQ(wrote && committed, c.replaced_target_commits);
  EXPECT_EQ(committed, c.replaced_target_commits);
  EXPECT_TRUE(temp_files(dir_).empty());
  if (c.replaced_target_commits) {
    EXPECT_TRUE(read_file(target) == data);
  } else {
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(inode(target), old_inode);
  }
  out.reset();
  EXPECT_TRUE(temp_files(dir_).empty());
}

// The last bytes are written only once commit() has begun, after every
// put() has succeeded: a failure there must fail it all the same.
TEST_F(SystemFiles, FailedLastWriteFailsCommit) {
  const std::string target = path("out.m2v");
  const std::string data = output_bytes();
  int clean_calls;
  {
    InjectedCalls calls({});
    auto out = files_.open_for_writing(path("clean.m2v"));
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(write_text(*out, data));
    ASSERT_TRUE(out->commit());
    clean_calls = g_write_calls;
  }
  write_file(target, "old");
  InjectedCalls calls(write_fails_at(clean_calls - 1));
  auto out = files_.open_for_writing(target);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(write_text(*out, data));
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(g_write_calls, clean_calls);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_TRUE(temp_files(dir_).empty());
}

// Written directly (here through a link to a file not there yet, which
// only writing through it can create), the target takes the bytes as they
// go; a failed write or close must still fail commit().
TEST_P(SystemCallFaults, DirectTargetCommitsOnlyWhenEveryCallSucceeded) {
  const CallFaultCase& c = GetParam();
  ASSERT_EQ(symlink("real.m2v", path("link.m2v").c_str()), 0);
  const std::string data = output_bytes();
  InjectedCalls calls(c.faults);
  auto out = files_.open_for_writing(path("link.m2v"));
  ASSERT_NE(out, nullptr);
  const bool wrote = write_text(*out, data);
  const bool committed = out->commit();
  EXPECT_EQ(wrote && committed, c.direct_target_commits);
  EXPECT_EQ(committed, c.direct_target_commits);
  out.reset();
  EXPECT_TRUE(fs::is_symlink(path("link.m2v")));
  if (c.direct_target_commits) {
    EXPECT_TRUE(read_file(path("real.m2v")) == data);
  }
  EXPECT_TRUE(temp_files(dir_).empty());
}

// The whole insertion run over the system's files: a fault fails it with the
// message, printed once and last, and exit status 1, and the output name
// keeps what it had; short writes give the clean run's bytes.
TEST_P(SystemCallFaults, InsertionRunFailsWithTheMessageAndKeepsTheOutput) {
  const CallFaultCase& c = GetParam();
  testing::StreamBuilder video;
  for (int gop = 0; gop < 4; ++gop) video.gop().picture().fill(kChunkSize / 2, 0x5A).picture();
  const testing::Bytes stream = video;
  const testing::Bytes captions = testing::caption_file(8);
  write_file(path("in.m2v"), std::string(stream.begin(), stream.end()));
  write_file(path("cap.bin"), std::string(captions.begin(), captions.end()));
  auto insert = [&](const std::string& output, testing::MemoryConsole& console) {
    RunContext run(files_, console);
    return run_command_line({path("in.m2v"), path("cap.bin"), output}, run);
  };
  testing::MemoryConsole clean_console;
  ASSERT_EQ(insert(path("clean.m2v"), clean_console), 0);

  write_file(path("out.m2v"), "old");
  testing::MemoryConsole console;
  int status;
  {
    InjectedCalls calls(c.faults);
    status = insert(path("out.m2v"), console);
  }
  EXPECT_EQ(console.err, "");
  if (c.replaced_target_commits) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(console.out, clean_console.out);
    EXPECT_TRUE(read_file(path("out.m2v")) == read_file(path("clean.m2v")));
  } else {
    const std::string message = "Error writing to output file.";
    EXPECT_EQ(status, 1);
    ASSERT_GE(console.out.size(), message.size());
    EXPECT_EQ(console.out.find(message), console.out.size() - message.size()) << console.out;
    EXPECT_EQ(read_file(path("out.m2v")), "old");
  }
  EXPECT_TRUE(temp_files(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SystemCallFaults, ::testing::ValuesIn(kCallFaultCases),
                         [](const auto& info) { return std::string(info.param.edge); });

}  // namespace
}  // namespace tamrix
