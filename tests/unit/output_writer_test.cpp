// The output writer: which write requests reach the file (counted and
// sized), what bytes they carry, and what a short write does.
#include "stream/output_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mpeg/start_codes.h"
#include "captions/record_layout.h"
#include "stream/buffer_sizes.h"
#include "support/memory_files.h"
#include "support/random_stream.h"

namespace tamrix::testing {
namespace {

const std::string kName = "out.m2v";

struct Fixture {
  MemoryFileSystem files;
  OutputWriter writer;
  std::unique_ptr<OutputFile> output = files.open_for_writing(kName);

  Fixture() { writer.reset(output.get()); }
  // The bytes that reached the file (committing it).
  Bytes written() {
    EXPECT_TRUE(output->commit());
    return files.files[kName];
  }
};

Bytes counting_bytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
}

TEST(OutputWriter, AFullBlockOfOneByteAppendsIsOneWrite) {
  Fixture f;
  Bytes content = counting_bytes(kBlockSize);
  for (size_t i = 0; i + 1 < content.size(); ++i) f.writer.write_byte(content[i]);
  EXPECT_TRUE(f.files.write_sizes.empty());  // nothing goes out before the block is full
  f.writer.write_byte(content.back());
  EXPECT_EQ(f.files.write_sizes, std::vector<size_t>{kBlockSize});
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_EQ(f.files.write_sizes, std::vector<size_t>{kBlockSize});  // the writer was empty
  EXPECT_EQ(f.written(), content);
}

TEST(OutputWriter, OneByteMoreThanABlockGoesOutAtFinish) {
  Fixture f;
  Bytes content = counting_bytes(kBlockSize + 1);
  for (uint8_t byte : content) f.writer.write_byte(byte);
  EXPECT_EQ(f.files.write_sizes, std::vector<size_t>{kBlockSize});
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_EQ(f.files.write_sizes, (std::vector<size_t>{kBlockSize, 1}));
  EXPECT_EQ(f.written(), content);
}

TEST(OutputWriter, AWordThatStraddlesTheBlockIsSplitInOrder) {
  Fixture f;
  Bytes content = counting_bytes(kBlockSize - 2);
  for (uint8_t byte : content) f.writer.write_byte(byte);
  f.writer.write_bytes(0xA1B2C3D4, 4);
  // The first two bytes complete the block, which goes out at once.
  EXPECT_EQ(f.files.write_sizes, std::vector<size_t>{kBlockSize});
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_EQ(f.files.write_sizes, (std::vector<size_t>{kBlockSize, 2}));
  content.insert(content.end(), {0xA1, 0xB2, 0xC3, 0xD4});
  EXPECT_EQ(f.written(), content);
}

TEST(OutputWriter, FinishOnAnEmptyWriterIssuesNoWrite) {
  Fixture f;
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_TRUE(f.files.write_sizes.empty());
  EXPECT_EQ(f.written(), Bytes{});
}

TEST(OutputWriter, WriteBytesAppendsTheLowBytesMostSignificantFirst) {
  const struct {
    uint32_t value;
    int n;
    Bytes appended;
  } cases[] = {
      {kGopStartCode, 4, {0x00, 0x00, 0x01, 0xB8}},
      {kGopStartCode, 1, {0xB8}},
      {kNullPair, 2, {0x80, 0x80}},
      {0x00C0FFEE, 3, {0xC0, 0xFF, 0xEE}},
      {0xFFFFFFFF, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " n=" + std::to_string(c.n));
    Fixture f;
    f.writer.write_bytes(c.value, c.n);
    EXPECT_TRUE(f.writer.finish_output());
    EXPECT_EQ(f.written(), c.appended);
  }
}

// The bulk append must cut the file into exactly the blocks that one-byte
// appends give, whatever the runs and wherever the block edges fall.
TEST(OutputWriter, RunsGiveTheSameBlocksAsOneByteAppends) {
  const uint64_t seed = announce_seed();
  Rng pool_rng(case_seed(seed, 21, 0));
  const Bytes pool = dense_bytes(pool_rng, 4 * kBlockSize, 30, 30);
  for (int i = 1; i <= 60; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 21, i));
    Fixture bulk, single;
    Bytes content;
    const size_t pieces = pick(rng, 1, 16);
    for (size_t p = 0; p < pieces; ++p) {
      size_t length;
      switch (pick(rng, 0, 4)) {
        case 0: length = pick(rng, 0, 3); break;
        case 1: length = kBlockSize - pick(rng, 0, 3); break;
        case 2: length = kBlockSize + pick(rng, 0, 3); break;
        case 3: length = pick(rng, 0, 3 * kBlockSize); break;
        default: length = pick(rng, 0, 300); break;
      }
      const size_t from = pick(rng, 0, pool.size() - length);
      Bytes run(pool.begin() + static_cast<ptrdiff_t>(from),
                pool.begin() + static_cast<ptrdiff_t>(from + length));
      bulk.writer.write_run(run.data(), run.size());
      for (uint8_t byte : run) single.writer.write_byte(byte);
      // Some word appends in between, as the copy loop writes its window.
      if (pick(rng, 0, 2) == 0) {
        uint32_t word = static_cast<uint32_t>(rng());
        bulk.writer.write_bytes(word, 4);
        single.writer.write_bytes(word, 4);
        for (int shift = 24; shift >= 0; shift -= 8) run.push_back(static_cast<uint8_t>(word >> shift));
      }
      content.insert(content.end(), run.begin(), run.end());
      ASSERT_EQ(bulk.files.write_sizes, single.files.write_sizes) << "after piece " << p;
    }
    EXPECT_TRUE(bulk.writer.finish_output());
    EXPECT_TRUE(single.writer.finish_output());
    ASSERT_EQ(bulk.files.write_sizes, single.files.write_sizes);
    for (size_t k = 0; k + 1 < bulk.files.write_sizes.size(); ++k) {
      ASSERT_EQ(bulk.files.write_sizes[k], kBlockSize);
    }
    ASSERT_EQ(bulk.written(), content);
    ASSERT_EQ(single.written(), content);
  }
}

TEST(OutputWriter, ShortWriteIsReportedOnceAndLaterAppendsWriteNothing) {
  // The short write is the first block, then the last, partial one.
  for (size_t total : {3 * kBlockSize, 2 * kBlockSize + 7}) {
    for (int failing : {0, 2}) {
      SCOPED_TRACE("total " + std::to_string(total) + ", failing call " + std::to_string(failing));
      Fixture f;
      f.files.faults.fail_write_call = failing;
      f.files.faults.short_write_count = 5;
      Bytes content = counting_bytes(total);
      size_t half = total / 2;
      f.writer.write_run(content.data(), half);
      for (size_t i = half; i < total; ++i) f.writer.write_byte(content[i]);
      const bool fails = static_cast<size_t>(failing) < (total + kBlockSize - 1) / kBlockSize;
      ASSERT_TRUE(fails);
      EXPECT_EQ(f.writer.finish_output(), false);
      EXPECT_TRUE(f.writer.failed());
      // No write after the failing one.
      EXPECT_EQ(f.files.write_sizes.size(), static_cast<size_t>(failing) + 1);
      f.writer.write_bytes(0x01020304, 4);
      f.writer.write_run(content.data(), content.size());
      EXPECT_FALSE(f.writer.finish_output());
      EXPECT_EQ(f.files.write_sizes.size(), static_cast<size_t>(failing) + 1);
    }
  }
}

TEST(OutputWriter, ResetEmptiesTheWriterAndClearsAFailure) {
  Fixture f;
  f.files.faults.fail_write_call = 0;
  f.writer.write_byte(0x11);
  EXPECT_FALSE(f.writer.finish_output());
  auto second = f.files.open_for_writing("second.m2v");
  f.writer.reset(second.get());
  EXPECT_FALSE(f.writer.failed());
  f.writer.write_byte(0x22);
  EXPECT_TRUE(f.writer.finish_output());
  ASSERT_TRUE(second->commit());
  EXPECT_EQ(f.files.files["second.m2v"], Bytes{0x22});
}

}  // namespace
}  // namespace tamrix::testing
