// The bit reader on in-memory files: its edges (missing and empty files,
// tiny files, files ending on and just past a chunk, reads and searches at
// and after the end, reopening), and the real reader against the plain one
// on random files and random sequences of reads and searches around the
// chunk boundary, also when the file hands out short reads or fails.
#include "stream/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference/reference_bit_reader.h"
#include "mpeg/start_codes.h"
#include "stream/buffer_sizes.h"
#include "support/memory_files.h"
#include "support/random_stream.h"

namespace tamrix::testing {
namespace {

const std::string kName = "in.m2v";

// A file of `n` bytes that counts up, so any byte read tells where it was.
Bytes counting_bytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

struct Fixture {
  MemoryFileSystem files;
  BitReader reader{files};
  Status opened;

  explicit Fixture(Bytes content) { files.files[kName] = std::move(content); }
  bool open() {
    opened = reader.open_input(kName);
    return opened.ok();
  }
  // Reads `n` bytes one 8-bit read at a time; returns the last one.
  uint32_t skip_bytes(size_t n) {
    uint32_t last = 0;
    for (size_t i = 0; i < n; ++i) last = reader.read_bits(8);
    return last;
  }
};

TEST(BitReader, MissingFileIsReportedAndNothingIsRead) {
  MemoryFileSystem files;
  BitReader reader(files);
  Status opened = reader.open_input("missing.m2v");
  EXPECT_EQ(opened.fault(), Fault::kCannotOpen);
  EXPECT_EQ(opened.file(), "missing.m2v");
  EXPECT_EQ(files.read_calls, 0);
}

TEST(BitReader, EmptyFileOpensButYieldsNoByte) {
  Fixture f({});
  EXPECT_FALSE(f.open());
  EXPECT_EQ(f.opened.fault(), Fault::kNothingToRead);
  EXPECT_EQ(f.opened.file(), kName);
  EXPECT_FALSE(f.reader.failed());
}

TEST(BitReader, ShortFileFillsTheHighBytesOfA32BitRead) {
  const struct {
    Bytes content;
    uint32_t word;
  } cases[] = {
      {{0xA1}, 0xA1000000},
      {{0xA1, 0xB2}, 0xA1B20000},
      {{0xA1, 0xB2, 0xC3}, 0xA1B2C300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.size());
    Fixture f(c.content);
    ASSERT_TRUE(f.open());
    EXPECT_FALSE(f.reader.input_ended());
    EXPECT_EQ(f.reader.read_bits(32), c.word);
    EXPECT_TRUE(f.reader.input_ended());
    EXPECT_TRUE(f.reader.status().ok());
  }
}

TEST(BitReader, UnalignedReadThatMeetsTheEndGetsZeroBitsBelow) {
  Fixture f({0xFF});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.reader.read_bits(4), 0xFu);
  EXPECT_FALSE(f.reader.input_ended());
  EXPECT_EQ(f.reader.read_bits(12), 0xF00u);
  EXPECT_TRUE(f.reader.input_ended());
}

// Files that end at or just past a chunk: the read that takes the last byte
// returns it and sets the end flag, whichever chunk it sits in.
TEST(BitReader, LastByteOfAFileEndingNearAChunkSetsTheEndFlag) {
  for (size_t size : {kChunkSize - 1, kChunkSize, kChunkSize + 1, 2 * kChunkSize}) {
    SCOPED_TRACE(size);
    Bytes content = counting_bytes(size);
    Fixture f(content);
    ASSERT_TRUE(f.open());
    f.skip_bytes(size - 1);
    EXPECT_FALSE(f.reader.input_ended());
    EXPECT_EQ(f.reader.read_bits(8), content.back());
    EXPECT_TRUE(f.reader.input_ended());
    EXPECT_EQ(f.reader.read_bits(8), 0u);
    EXPECT_FALSE(f.reader.failed());
    EXPECT_TRUE(f.reader.status().ok());
  }
}

TEST(BitReader, WordReadTwoBytesBeforeTheChunkEndCrossesTheRefill) {
  Bytes content = counting_bytes(kChunkSize + 2);
  Fixture f(content);
  ASSERT_TRUE(f.open());
  f.skip_bytes(kChunkSize - 2);
  const size_t at = kChunkSize - 2;
  uint32_t expected = uint32_t{content[at]} << 24 | uint32_t{content[at + 1]} << 16 |
                      uint32_t{content[at + 2]} << 8 | content[at + 3];
  EXPECT_EQ(f.reader.read_bits(32), expected);
  EXPECT_TRUE(f.reader.input_ended());
}

TEST(BitReader, FindPrefixStopsJustAfterTheFirstAlignedPrefix) {
  const struct {
    const char* edge;
    Bytes content;
    bool found;
    uint32_t next_byte;  // the 8-bit read after the search
    bool ended_after_search;
  } cases[] = {
      {"a byte before the prefix", {0xAA, 0x00, 0x00, 0x01, 0xB3}, true, 0xB3, false},
      {"three zeros before the 01", {0x00, 0x00, 0x00, 0x01, 0xB5}, true, 0xB5, false},
      {"prefix in the last three bytes", {0x47, 0x00, 0x00, 0x01}, true, 0x00, true},
      {"prefix is the whole file", {0x00, 0x00, 0x01}, true, 0x00, true},
      {"no prefix left", {0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00}, false, 0x00, true},
      {"one byte", {0x01}, false, 0x00, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    Fixture f(c.content);
    ASSERT_TRUE(f.open());
    EXPECT_EQ(f.reader.find_prefix(kStartCodePrefix, 24), c.found);
    EXPECT_EQ(f.reader.input_ended(), c.ended_after_search);
    EXPECT_EQ(f.reader.read_bits(8), c.next_byte);
    EXPECT_TRUE(f.reader.input_ended());
    // Called again on an ended reader it fails at once.
    EXPECT_FALSE(f.reader.find_prefix(kStartCodePrefix, 24));
  }
}

TEST(BitReader, FindPrefixAfterAnUnalignedReadSkipsToTheByteBoundary) {
  // The prefix bits 00 00 01 shifted by four are not a byte-aligned prefix.
  Fixture f({0xF0, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0xB8});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.reader.read_bits(4), 0xFu);
  EXPECT_TRUE(f.reader.find_prefix(kStartCodePrefix, 24));
  EXPECT_EQ(f.reader.read_bits(8), 0xB8u);
}

TEST(BitReader, ReadsAfterTheEndGiveZeroOnBothPaths) {
  Fixture f({0xFF, 0xFF});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.reader.read_bits(16), 0xFFFFu);
  ASSERT_TRUE(f.reader.input_ended());
  for (int n = 0; n <= 32; ++n) {
    SCOPED_TRACE(n);  // multiples of 8 take the byte path, the rest go bit by bit
    EXPECT_EQ(f.reader.read_bits(n), 0u);
    EXPECT_TRUE(f.reader.input_ended());
  }
  EXPECT_FALSE(f.reader.find_prefix(kStartCodePrefix, 24));
}

TEST(BitReader, SecondOpenStartsAgainAtTheFirstByte) {
  Fixture f({0x12, 0x34, 0x56});
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.reader.read_bits(32), 0x12345600u);
  ASSERT_TRUE(f.reader.input_ended());
  f.reader.close_input();
  ASSERT_TRUE(f.open());
  EXPECT_FALSE(f.reader.input_ended());
  EXPECT_EQ(f.reader.read_bits(8), 0x12u);
  f.reader.close_input();
  f.reader.close_input();  // closing twice is harmless
}

TEST(BitReader, ReadErrorInTheFirstChunkFailsTheOpenAsAReadError) {
  Fixture f(counting_bytes(10));
  f.files.faults.fail_read_call = 0;
  EXPECT_FALSE(f.open());
  EXPECT_TRUE(f.reader.failed());
  EXPECT_EQ(f.opened.fault(), Fault::kReadError);
  EXPECT_EQ(f.opened.file(), kName);
}

TEST(BitReader, ReadErrorAtTheRefillEndsTheInputAndIsReported) {
  Bytes content = counting_bytes(2 * kChunkSize);
  Fixture f(content);
  f.files.faults.fail_read_call = 1;  // the first chunk comes whole in call 0
  ASSERT_TRUE(f.open());
  f.skip_bytes(kChunkSize - 1);
  EXPECT_FALSE(f.reader.input_ended());
  EXPECT_TRUE(f.reader.status().ok());
  EXPECT_EQ(f.reader.read_bits(8), content[kChunkSize - 1]);
  EXPECT_TRUE(f.reader.input_ended());
  EXPECT_TRUE(f.reader.failed());
  EXPECT_EQ(f.reader.status().fault(), Fault::kReadError);
  EXPECT_EQ(f.reader.status().file(), kName);
  EXPECT_EQ(f.reader.read_bits(32), 0u);
  EXPECT_FALSE(f.reader.find_prefix(kStartCodePrefix, 24));
}

// ---- The real reader against the plain one --------------------------------

// Both readers, kept across cases (their chunk buffers are big); load()
// starts a case afresh.
struct ReaderPair {
  MemoryFileSystem real_files, plain_files;
  BitReader real{real_files};
  reference::ReferenceBitReader plain{plain_files};

  void load(const Bytes& content, const FaultPlan& real_faults,
            const FaultPlan& plain_faults = {}) {
    for (MemoryFileSystem* fs : {&real_files, &plain_files}) {
      fs->files.clear();
      fs->files[kName] = content;
      fs->read_calls = 0;
    }
    real_files.faults = real_faults;
    plain_files.faults = plain_faults;
  }
};

// Runs random reads and searches on both readers over `content` (the real
// one under `faults`), first skipping `lead` bytes with word reads. Stops at
// the first difference.
void compare_readers(ReaderPair& p, Rng& rng, const Bytes& content, size_t lead,
                     const FaultPlan& faults, int ops) {
  p.load(content, faults);
  Status real_opened = p.real.open_input(kName);
  ASSERT_EQ(real_opened.fault(), p.plain.open_input(kName).fault());
  const bool real_open = real_opened.ok();
  if (!real_open) return;
  for (size_t i = 0; i + 4 <= lead; i += 4) {
    uint32_t real = p.real.read_bits(32);
    uint32_t plain = p.plain.read_bits(32);
    if (real != plain) {
      ASSERT_EQ(real, plain) << "word at " << i;
    }
  }
  for (int op = 0; op < ops; ++op) {
    std::string what;
    uint32_t real = 0, plain = 0;
    size_t kind = pick(rng, 0, 19);
    if (kind < 13) {
      int n = static_cast<int>(pick(rng, 0, 32));
      what = "read_bits(" + std::to_string(n) + ")";
      real = p.real.read_bits(n);
      plain = p.plain.read_bits(n);
    } else if (kind < 15) {
      int n = pick(rng, 0, 1) == 0 ? 8 : 32;  // the passes' reads
      what = "read_bits(" + std::to_string(n) + ")";
      real = p.real.read_bits(n);
      plain = p.plain.read_bits(n);
    } else if (kind < 19) {
      what = "find_prefix(1, 24)";
      real = p.real.find_prefix(kStartCodePrefix, 24);
      plain = p.plain.find_prefix(kStartCodePrefix, 24);
    } else {
      int width = static_cast<int>(pick(rng, 1, 12));
      uint32_t target = static_cast<uint32_t>(rng()) & ((uint32_t{1} << width) - 1);
      what = "find_prefix(" + std::to_string(target) + ", " + std::to_string(width) + ")";
      real = p.real.find_prefix(target, width);
      plain = p.plain.find_prefix(target, width);
    }
    ASSERT_EQ(real, plain) << "operation " << op << ": " << what;
    ASSERT_EQ(p.real.input_ended(), p.plain.input_ended()) << "operation " << op << ": " << what;
    ASSERT_EQ(p.real.failed(), p.plain.failed()) << "operation " << op << ": " << what;
    if (p.plain.input_ended() && pick(rng, 0, 3) == 0) break;
  }
  ASSERT_EQ(p.real.status().fault(), p.plain.status().fault());
}

Bytes random_content(Rng& rng, size_t size) {
  if (pick(rng, 0, 1) == 0) return random_stream(rng, size);
  unsigned zeros = static_cast<unsigned>(pick(rng, 0, 250));
  return dense_bytes(rng, size, zeros, static_cast<unsigned>(pick(rng, 0, 255 - zeros)));
}

TEST(BitReaderAgainstPlainReader, SmallRandomFiles) {
  const uint64_t seed = announce_seed();
  ReaderPair pair;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("file " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 11, i));
    Bytes content = random_content(rng, pick(rng, 0, 64));
    FaultPlan faults;
    if (pick(rng, 0, 3) == 0) faults.max_read = pick(rng, 1, 5);
    ASSERT_NO_FATAL_FAILURE(compare_readers(pair, rng, content, 0, faults, 80));
  }
}

// Files whose end, or whose refill, falls among the random reads: sizes a
// few bytes either side of one and two chunks. The long run up to there is
// shared by the cases; only the bytes around the boundary change.
TEST(BitReaderAgainstPlainReader, RandomReadsAcrossTheChunkBoundary) {
  const uint64_t seed = announce_seed();
  Rng base_rng(case_seed(seed, 12, 0));
  const Bytes base = random_stream(base_rng, 2 * kChunkSize + 64, {.end_code_weight = 0});
  constexpr size_t kAround = 96;
  ReaderPair pair;
  int index = 0;
  for (size_t boundary : {kChunkSize, 2 * kChunkSize}) {
    const int delta_limit = boundary == kChunkSize ? 8 : 2;
    for (int delta = -delta_limit; delta <= delta_limit; ++delta) {
      ++index;
      const size_t size = boundary + static_cast<size_t>(static_cast<ptrdiff_t>(delta));
      SCOPED_TRACE("size " + std::to_string(size) + ", case " + std::to_string(index) +
                   " of seed " + std::to_string(seed));
      Rng rng(case_seed(seed, 12, index));
      Bytes content(base.begin(), base.begin() + static_cast<ptrdiff_t>(size));
      // Fresh bytes around the boundary and the end for every case.
      const size_t at = boundary - kAround;
      Bytes fresh = random_content(rng, std::min(2 * kAround, size - at));
      std::copy(fresh.begin(), fresh.end(), content.begin() + static_cast<ptrdiff_t>(at));
      // Start the random reads a little before the boundary, at a random
      // word offset.
      size_t lead = (at + pick(rng, 0, kAround / 2)) & ~size_t{3};
      FaultPlan faults;
      switch (pick(rng, 0, 3)) {
        case 0: faults.max_read = pick(rng, 1, 7); break;                 // a slow pipe
        case 1: faults.max_read = kChunkSize / 2 + pick(rng, 0, 9); break;  // halves
        default: break;
      }
      ASSERT_NO_FATAL_FAILURE(compare_readers(pair, rng, content, lead, faults, 200));
    }
  }
}

TEST(BitReaderAgainstPlainReader, ShortReadsGiveTheSameBitsAsWholeChunks) {
  const uint64_t seed = announce_seed();
  Rng rng(case_seed(seed, 13, 0));
  const Bytes content = random_stream(rng, kChunkSize + 5, {.end_code_weight = 0});
  ReaderPair p;
  for (size_t max_read : {size_t{1}, size_t{3}, size_t{4096}, kChunkSize - 1}) {
    SCOPED_TRACE(max_read);
    FaultPlan faults;
    faults.max_read = max_read;
    p.load(content, faults);
    ASSERT_TRUE(p.real.open_input(kName).ok());
    ASSERT_TRUE(p.plain.open_input(kName).ok());
    // The passes' own access pattern over the whole file.
    uint64_t found = 0;
    while (!p.plain.input_ended()) {
      uint32_t plain = p.plain.read_bits(32);
      ASSERT_EQ(p.real.read_bits(32), plain);
      if (!is_start_code(plain)) {
        bool plain_found = p.plain.find_prefix(kStartCodePrefix, 24);
        ASSERT_EQ(p.real.find_prefix(kStartCodePrefix, 24), plain_found);
        found += plain_found;
        ASSERT_EQ(p.real.read_bits(8), p.plain.read_bits(8));
      }
      ASSERT_EQ(p.real.input_ended(), p.plain.input_ended());
    }
    EXPECT_GT(found, 0u);
    EXPECT_FALSE(p.real.failed());
  }
}

// A read error at any call: in the first chunk (the open fails) or at a
// refill (the input ends there, failed() is set). Both readers see the same
// fault, since they issue the same read calls.
TEST(BitReaderAgainstPlainReader, ReadErrorsAtAnyCallAreHandledAlike) {
  const uint64_t seed = announce_seed();
  Rng base_rng(case_seed(seed, 14, 0));
  const Bytes base = random_stream(base_rng, 2 * kChunkSize + 100, {.end_code_weight = 0});
  int refill_failures = 0;
  ReaderPair p;
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 14, i));
    Bytes content(base.begin(), base.begin() + static_cast<ptrdiff_t>(pick(rng, kChunkSize + 1, base.size())));
    FaultPlan faults;
    faults.max_read = pick(rng, kChunkSize / 4, kChunkSize);
    // Even cases fail while the first chunk is read, odd ones at a refill.
    const size_t calls_per_chunk = (kChunkSize + faults.max_read - 1) / faults.max_read;
    faults.fail_read_call = static_cast<int>(
        i % 2 == 0 ? pick(rng, 0, calls_per_chunk - 1)
                   : pick(rng, calls_per_chunk, calls_per_chunk + 1));
    p.load(content, faults, faults);
    Status plain_opened = p.plain.open_input(kName);
    const bool opened = plain_opened.ok();
    ASSERT_EQ(p.real.open_input(kName).fault(), plain_opened.fault());
    ASSERT_EQ(p.real.failed(), p.plain.failed());
    ASSERT_EQ(opened, i % 2 == 1);
    if (!opened) continue;
    while (!p.plain.input_ended()) {
      uint32_t plain = p.plain.read_bits(32);
      ASSERT_EQ(p.real.read_bits(32), plain);
      if (!is_start_code(plain)) {
        ASSERT_EQ(p.real.find_prefix(kStartCodePrefix, 24),
                  p.plain.find_prefix(kStartCodePrefix, 24));
      }
    }
    EXPECT_TRUE(p.real.input_ended());
    EXPECT_EQ(p.real.failed(), p.plain.failed());
    if (p.plain.failed()) {
      ++refill_failures;
      EXPECT_EQ(p.real.status().fault(), Fault::kReadError);
    }
    EXPECT_EQ(p.real_files.read_calls, p.plain_files.read_calls);
  }
  EXPECT_GT(refill_failures, 0) << "no case failed at a refill";
}

}  // namespace
}  // namespace tamrix::testing
