// The output writer over the in-memory file: the bytes that reach the file
// whatever the mix of appends and wherever the file's buffer edges fall, and
// what a failed write does to the appends after it.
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
  explicit Fixture(size_t buffer_size = kBlockSize) {
    files.buffer_size = buffer_size;
    output = files.open_for_writing(kName);
    writer.reset(output.get());
  }
  // The bytes that reached the file (committing it).
  Bytes written() {
    EXPECT_TRUE(output->commit());
    return files.files[kName];
  }

  MemoryFileSystem files;
  std::unique_ptr<OutputFile> output;
  OutputWriter writer;
};

Bytes counting_bytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
  return bytes;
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

TEST(OutputWriter, NothingAppendedGivesAnEmptyFile) {
  Fixture f;
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_TRUE(f.writer.finish_output());
  EXPECT_EQ(f.files.write_calls, 0);
  EXPECT_EQ(f.written(), Bytes{});
}

// Byte, word and bulk appends in any mix reach the file as the same bytes,
// in order, whatever the size of the file's buffer: a word that straddles
// its edge, a run that fills it exactly or several times over, a run that
// starts right after a buffer went out, a finish in mid-buffer and more
// appends after it.
TEST(OutputWriter, MixedAppendsReachTheFileWhateverItsBufferSize) {
  const uint64_t seed = announce_seed();
  Rng pool_rng(case_seed(seed, 21, 0));
  const Bytes pool = dense_bytes(pool_rng, 4 * kBlockSize, 30, 30);
  for (size_t buffer : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, kBlockSize}) {
    for (int i = 1; i <= 20; ++i) {
      SCOPED_TRACE("buffer " + std::to_string(buffer) + ", case " + std::to_string(i) +
                   " of seed " + std::to_string(seed));
      Rng rng(case_seed(seed, 21, i));
      Fixture f(buffer);
      Bytes content;
      const size_t pieces = pick(rng, 1, 16);
      for (size_t p = 0; p < pieces; ++p) {
        size_t length;
        switch (pick(rng, 0, 4)) {
          case 0: length = pick(rng, 0, 3); break;
          case 1: length = buffer - pick(rng, 0, std::min<size_t>(3, buffer - 1)); break;
          case 2: length = buffer + pick(rng, 0, 3); break;
          case 3: length = pick(rng, 0, 3 * kBlockSize); break;
          default: length = pick(rng, 0, 300); break;
        }
        const size_t from = pick(rng, 0, pool.size() - length);
        const uint8_t* run = pool.data() + from;
        switch (pick(rng, 0, 3)) {
          case 0:
            for (size_t k = 0; k < length; ++k) f.writer.write_byte(run[k]);
            break;
          case 1: {
            uint32_t word = static_cast<uint32_t>(rng());
            int n = static_cast<int>(pick(rng, 1, 4));
            f.writer.write_bytes(word, n);
            for (int shift = 8 * (n - 1); shift >= 0; shift -= 8) {
              content.push_back(static_cast<uint8_t>(word >> shift));
            }
            length = 0;
            break;
          }
          case 2:
            ASSERT_TRUE(f.writer.finish_output());  // hands over mid-buffer; appends go on
            [[fallthrough]];
          default:
            f.writer.write_run(run, length);
            break;
        }
        content.insert(content.end(), run, run + length);
      }
      EXPECT_TRUE(f.writer.finish_output());
      EXPECT_FALSE(f.writer.failed());
      ASSERT_EQ(f.written(), content);
    }
  }
}

// A write that fails, at the first buffer or a later one, fails the writer
// for good: finish_output() says so, nothing more is written (not even the
// bytes held when the failure came), and the output is not put in place.
TEST(OutputWriter, FailedWriteDropsEverythingAfterIt) {
  for (size_t total : {3 * kBlockSize, 2 * kBlockSize + 7}) {
    for (int failing : {0, 1, 2}) {
      SCOPED_TRACE("total " + std::to_string(total) + ", failing call " + std::to_string(failing));
      Fixture f;
      f.files.faults.fail_write_call = failing;
      f.files.faults.short_write_count = 5;
      Bytes content = counting_bytes(total);
      size_t half = total / 2;
      f.writer.write_run(content.data(), half);
      for (size_t i = half; i < total; ++i) f.writer.write_byte(content[i]);
      EXPECT_FALSE(f.writer.finish_output() && f.output->commit());
      EXPECT_EQ(f.files.write_calls, failing + 1);
      EXPECT_EQ(f.files.failed_writes, 1);
      f.writer.write_bytes(0x01020304, 4);
      f.writer.write_run(content.data(), content.size());
      f.writer.write_byte(0x55);
      EXPECT_FALSE(f.writer.finish_output());
      EXPECT_TRUE(f.writer.failed());
      EXPECT_EQ(f.files.write_calls, failing + 1);
      EXPECT_EQ(f.files.files.count(kName), 0u);
    }
  }
}

// A failure inside the copy shows in failed() as soon as the buffer that
// failed has been handed over, so that the copy can stop reading.
TEST(OutputWriter, FailureShowsWhenTheFailingBufferIsHandedOver) {
  Fixture f(16);
  f.files.faults.fail_write_call = 1;
  const Bytes content = counting_bytes(48);
  f.writer.write_run(content.data(), 31);
  EXPECT_FALSE(f.writer.failed());
  f.writer.write_byte(content[31]);  // the second buffer is full and fails
  EXPECT_TRUE(f.writer.failed());
}

TEST(OutputWriter, ResetEmptiesTheWriterAndClearsAFailure) {
  Fixture f;
  f.files.faults.fail_write_call = 0;
  f.writer.write_byte(0x11);
  EXPECT_FALSE(f.writer.finish_output() && f.output->commit());
  auto second = f.files.open_for_writing("second.m2v");
  f.writer.reset(second.get());
  EXPECT_FALSE(f.writer.failed());
  f.writer.write_byte(0x22);
  EXPECT_TRUE(f.writer.finish_output());
  ASSERT_TRUE(second->commit());
  EXPECT_EQ(f.files.files["second.m2v"], Bytes{0x22});
}

// With no file the writer has failed from the start; appends of any size are
// dropped without harm.
TEST(OutputWriter, WithoutAFileEveryAppendIsDropped) {
  OutputWriter writer;
  EXPECT_TRUE(writer.failed());
  const Bytes content = counting_bytes(3 * kBlockSize);
  for (uint8_t byte : content) writer.write_byte(byte);
  writer.write_run(content.data(), content.size());
  writer.write_bytes(0xA1B2C3D4, 4);
  EXPECT_FALSE(writer.finish_output());
}

}  // namespace
}  // namespace tamrix::testing
