// The operating system's file layer in a scratch folder: outputs written
// under a temporary name beside the target and put in place only by commit,
// what is written directly (links, FIFOs, devices), what is refused, and
// which names are the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "stream/file_io.h"
#include "stream/buffer_sizes.h"
#include "support/scratch_folder.h"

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
  return out.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) == text.size();
}

class SystemFiles : public testing::ScratchFolderTest {
 protected:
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
  // More than the layer may gather before it writes.
  for (size_t written = 0; written < 2 * kChunkSize && !failed; written += kBlockSize) {
    failed = out->write(block.data(), block.size()) != block.size();
  }
  if (!failed) failed = !out->commit();
  EXPECT_TRUE(failed);
}

TEST_F(SystemFiles, SymbolicLinkTargetIsWrittenThrough) {
  write_file(path("real.m2v"), "old");
  ASSERT_EQ(symlink("real.m2v", path("link.m2v").c_str()), 0);
  auto out = files_.open_for_writing(path("link.m2v"));
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_text(*out, "new"));
  ASSERT_TRUE(out->commit());
  EXPECT_TRUE(fs::is_symlink(path("link.m2v")));
  EXPECT_EQ(read_file(path("real.m2v")), "new");
  EXPECT_TRUE(temp_files(dir_).empty());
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

// Chunks read ahead come back in order, each whole, the short last one and
// the end after it as with plain reads; a file of whole chunks ends in 0.
TEST_F(SystemFiles, RegularFileChunksReadAheadComeInOrder) {
  for (size_t size : {kChunkSize * 3 + kChunkSize / 2, kChunkSize * 2, size_t{5}}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 + i / kChunkSize);
    write_file(path("in.m2v"), data);
    auto in = files_.open_for_reading(path("in.m2v"));
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> fallback(kChunkSize);
    std::string got;
    for (;;) {
      const uint8_t* chunk = nullptr;
      ptrdiff_t n = in->read_chunk(&chunk, kChunkSize, fallback.data());
      ASSERT_GE(n, 0);
      if (n == 0) break;
      got.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
      if (static_cast<size_t>(n) < kChunkSize) break;  // a short chunk is the last
    }
    EXPECT_TRUE(got == data);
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

}  // namespace
}  // namespace tamrix
