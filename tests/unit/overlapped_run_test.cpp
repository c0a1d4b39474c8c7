// Counting beside the mux: a run whose passes overlap (regular files) must
// print the same messages in the same order, leave the same files and tables
// and end with the same status as the passes run one after the other,
// whatever the stream holds and wherever a pass fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "captions/background_frame_count.h"
#include "tamrix/command_line.h"
#include "support/closed_files.h"
#include "support/memory_files.h"
#include "support/random_stream.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

const std::vector<std::string> kInsert = {"in.m2v", "cap.bin", "out.m2v"};

struct Outcome {
  int status = 0;
  std::vector<std::string> transcript;
  std::map<std::string, Bytes> files;
  std::vector<uint32_t> frame_counts;
  int64_t gop_index = 0;
};

Outcome run_with(MemoryFileSystem fs, bool overlap,
                 const std::vector<std::string>& args = kInsert) {
  fs.regular_files = overlap;
  MemoryConsole console;
  Outcome o;
  {
    RunContext run(fs, console);
    o.status = run_command_line(args, run);
    o.frame_counts = run.tables.frame_counts;
    o.gop_index = run.tables.gop_index;
  }
  // Once the run is over, the count's thread included, nothing is open.
  EXPECT_TRUE(all_files_closed(fs)) << (overlap ? "passes at once" : "passes in turn");
  o.transcript = console.transcript;
  o.files = fs.files;
  return o;
}

std::string joined(const std::vector<std::string>& transcript) {
  std::string text;
  for (const std::string& piece : transcript) text += piece;
  return text;
}

// Runs `prepared` both ways and compares everything a caller can see.
Outcome expect_same_both_ways(const MemoryFileSystem& prepared,
                              const std::vector<std::string>& args = kInsert) {
  Outcome in_turn = run_with(prepared, false, args);
  Outcome at_once = run_with(prepared, true, args);
  EXPECT_EQ(at_once.status, in_turn.status);
  EXPECT_EQ(at_once.transcript, in_turn.transcript) << joined(in_turn.transcript);
  EXPECT_TRUE(at_once.files == in_turn.files);
  if (in_turn.status == 0) {
    // A failed run's tables die with it; a whole run's are the same.
    EXPECT_EQ(at_once.frame_counts, in_turn.frame_counts);
    EXPECT_EQ(at_once.gop_index, in_turn.gop_index);
  }
  return in_turn;
}

MemoryFileSystem files_with(const Bytes& video, int pairs = 100) {
  MemoryFileSystem fs;
  fs.files["in.m2v"] = video;
  fs.files["cap.bin"] = caption_file(pairs);
  fs.files["out.m2v"] = bytes_of("from before");
  return fs;
}

// GOPs of 1 to 15 pictures with payload, past several chunks.
Bytes long_stream(size_t size) {
  StreamBuilder s;
  for (int g = 0; s.size() < size; ++g) {
    s.gop();
    for (int p = 0; p <= g % 15; ++p) s.picture().fill(997, 0x11);
  }
  return s;
}

struct Case {
  const char* edge;
  Bytes video;
  // What else the file system does; applied to the prepared files.
  void (*adjust)(MemoryFileSystem&) = nullptr;
  int status = 0;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.edge; }

const Bytes kThreeGops = StreamBuilder().gop().pictures(2).gop().picture().gop().picture();

const Case kCases[] = {
    {"ThreeGops", kThreeGops},
    {"GopsAcrossManyChunks", long_stream(3 * kChunkSize + kChunkSize / 3)},
    {"NoGopAtAll", StreamBuilder().pictures(3).bytes({7, 7})},
    // The count refuses the stream after the mux has gone far past it.
    {"UserDataAfterManyChunks",
     StreamBuilder().bytes(long_stream(2 * kChunkSize)).code(kUserDataStartCode).gop().picture(),
     nullptr, 1},
    {"UserDataAtTheStart", StreamBuilder().code(kUserDataStartCode).bytes(kThreeGops), nullptr, 1},
    // Its warning is the mux's own message, held until the count has ended.
    {"LongGopWarns", StreamBuilder().gop().pictures(kMaxPairCount + 5).gop().picture()},
    // 1 byte between two start codes: the mux sees a GOP the count passes
    // over, and waits for an entry that never comes until the count ends.
    {"GopHiddenFromTheCount",
     StreamBuilder().gop().picture().code(kSequenceEndCode).bytes({9}).gop().picture()},
    {"EmptyVideo", {}, nullptr, 1},
    {"MissingVideo", kThreeGops, [](MemoryFileSystem& fs) { fs.files.erase("in.m2v"); }, 1},
    {"MissingCaptionFile", kThreeGops,
     [](MemoryFileSystem& fs) { fs.files.erase("cap.bin"); }, 1},
    {"UncreatableOutput", kThreeGops,
     [](MemoryFileSystem& fs) { fs.uncreatable.insert("out.m2v"); }, 1},
    {"CommitFails", long_stream(kChunkSize), [](MemoryFileSystem& fs) { fs.faults.fail_commit = true; },
     1},
    {"WriteFailsAtTheSecondBlock", long_stream(kChunkSize + 1),
     [](MemoryFileSystem& fs) { fs.faults.fail_write_call = 1; }, 1},
    // Both passes fail: the count's message alone, as when it runs first.
    {"UserDataAndUncreatableOutput",
     StreamBuilder().bytes(kThreeGops).code(kUserDataStartCode),
     [](MemoryFileSystem& fs) { fs.uncreatable.insert("out.m2v"); }, 1},
};

class OverlappedRun : public ::testing::TestWithParam<Case> {};

TEST_P(OverlappedRun, MatchesThePassesRunInTurn) {
  const Case& c = GetParam();
  MemoryFileSystem fs = files_with(c.video);
  if (c.adjust != nullptr) c.adjust(fs);
  Outcome o = expect_same_both_ways(fs);
  EXPECT_EQ(o.status, c.status) << joined(o.transcript);
  if (o.status != 0) {
    EXPECT_EQ(o.files.at("out.m2v"), bytes_of("from before"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OverlappedRun, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.edge); });

// A GOP analysis file that yields nothing falls back to the overlapped count.
TEST(OverlappedRun, AfterAnUnusableAnalysisFile) {
  MemoryFileSystem fs = files_with(kThreeGops);
  fs.files["none.ga"] = bytes_of("-1\n");
  Outcome o = expect_same_both_ways(fs, {"-g", "none.ga", "in.m2v", "cap.bin", "out.m2v"});
  EXPECT_EQ(o.status, 0);
}

// Random streams dense in start codes, some with user data, of lengths that
// cut them anywhere around a chunk: every hand-off of entries between the
// threads must give what the passes in turn give.
TEST(OverlappedRun, RandomStreamsMatchThePassesRunInTurn) {
  const uint64_t seed = announce_seed();
  for (int i = 0; i < 60; ++i) {
    Rng rng(case_seed(seed, 41, i));
    StreamStyle style;
    style.user_data = i % 4 == 0;
    style.end_code_weight = i % 3 == 0 ? 0.2 : 0;
    size_t length = i % 5 == 0 ? pick(rng, kChunkSize - 8, 2 * kChunkSize + 8) : pick(rng, 1, 4000);
    SCOPED_TRACE("case " + std::to_string(i) + ", " + std::to_string(length) + " bytes");
    MemoryFileSystem fs = files_with(random_stream(rng, length, style),
                                     static_cast<int>(pick(rng, 0, 300)));
    expect_same_both_ways(fs);
    if (::testing::Test::HasFailure()) break;
  }
}

// ---- the hand-off itself ----------------------------------------------------

// Input files whose reads wait until the test lets them through, one chunk
// read per permit, so the count can be held at a known place.
class GatedFiles final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    auto file = ForwardingFileSystem::open_for_reading(name);
    if (!file) return nullptr;
    return std::make_unique<Gated>(*this, std::move(file));
  }
  void allow(int reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ += reads;
    changed_.notify_all();
  }

 private:
  class Gated final : public InputFile {
   public:
    Gated(GatedFiles& gate, std::unique_ptr<InputFile> file) : gate_(gate), file_(std::move(file)) {}
    ptrdiff_t read(uint8_t* buffer, size_t n) override {
      std::unique_lock<std::mutex> lock(gate_.mutex_);
      gate_.changed_.wait(lock, [&] { return gate_.permits_ > 0; });
      --gate_.permits_;
      lock.unlock();
      return file_->read(buffer, n);
    }

   private:
    GatedFiles& gate_;
    std::unique_ptr<InputFile> file_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0;
};

// One GOP per chunk, each of `g + 1` pictures for GOP g.
Bytes gop_per_chunk(int gops) {
  StreamBuilder s;
  for (int g = 0; g < gops; ++g) {
    size_t start = s.size();
    s.gop().pictures(g + 1);
    s.fill(kChunkSize - (s.size() - start), 0x11);
  }
  return s;
}

TEST(BackgroundFrameCount, MuxWaitsUntilTheNextGopHasFixedItsEntry) {
  MemoryFileSystem memory;
  memory.files["in.m2v"] = gop_per_chunk(4);
  GatedFiles gate(memory);
  MemoryConsole console;
  int counted = 0;
  BackgroundFrameCount count(gate, console, [&] { ++counted; });
  count.start("in.m2v");
  GopTables tables;

  std::atomic<bool> got_entry_1{false};
  std::thread mux([&] {
    EXPECT_TRUE(count.wait_for(1, tables));
    got_entry_1 = true;
  });
  // Chunks 0 and 1 read: GOP 1 is open and may still grow.
  gate.allow(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got_entry_1.load());
  gate.allow(1);  // chunk 2 opens GOP 2, which fixes GOP 1
  mux.join();
  EXPECT_TRUE(got_entry_1.load());
  EXPECT_EQ(tables.frame_counts, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(console.out, "");

  gate.allow(100);
  EXPECT_TRUE(count.wait_for_all(tables));
  EXPECT_EQ(tables.frame_counts, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(counted, 1);
  EXPECT_TRUE(count.wait_for(7, tables));  // past the count: no wait, no second heading
  EXPECT_EQ(counted, 1);
}

TEST(BackgroundFrameCount, FailedCountPrintsItsMessageAndNeverTheHeading) {
  MemoryFileSystem memory;
  memory.files["in.m2v"] = StreamBuilder().gop().picture().code(kUserDataStartCode);
  MemoryConsole console;
  int counted = 0;
  BackgroundFrameCount count(memory, console, [&] { ++counted; });
  count.start("in.m2v");
  GopTables tables;
  EXPECT_FALSE(count.wait_for(3, tables));
  EXPECT_FALSE(count.wait_for_all(tables));
  EXPECT_EQ(console.out, "Please remove all user data from input MPEG before running\n");
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace tamrix::testing
