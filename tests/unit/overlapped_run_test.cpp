// Counting beside the mux: a run whose passes overlap (regular files) must
// print the same messages in the same order, leave the same files and end
// with the same status as the passes run one after the other, whatever the
// stream holds and wherever a pass fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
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
};

Outcome run_with(MemoryFileSystem fs, bool overlap,
                 const std::vector<std::string>& args = kInsert) {
  fs.regular_files = overlap;
  MemoryConsole console;
  Outcome o;
  {
    RunContext run(fs, console);
    o.status = run_command_line(args, run);
  }
  // Once the run is over, nothing is open.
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
// cut them anywhere around a chunk: wherever the count's cursor stops and
// goes on, the run must give what the passes in turn give.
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

// ---- the count's cursor beside the copy --------------------------------------

// Regular files whose reads are logged: which opening of the video read, and
// how far that opening had then read.
class ReadLogFiles final : public FileSystem {
 public:
  explicit ReadLogFiles(MemoryFileSystem& inner) : inner_(inner) {}
  struct Read {
    int opening;  // 0: the first opening of the video, 1: the second
    size_t end;   // bytes that opening had read after this call
  };
  std::vector<Read> reads;

  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    auto file = inner_.open_for_reading(name);
    if (!file || name != "in.m2v") return file;
    return std::make_unique<Logged>(*this, openings_++, std::move(file));
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    return inner_.open_for_writing(name);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return inner_.same_file(a, b);
  }
  bool is_regular_file(const std::string&) override { return true; }
  bool writes_under_temporary_name(const std::string&) override { return true; }

 private:
  class Logged final : public InputFile {
   public:
    Logged(ReadLogFiles& log, int opening, std::unique_ptr<InputFile> file)
        : log_(log), opening_(opening), file_(std::move(file)) {}
    ptrdiff_t read(uint8_t* buffer, size_t n) override {
      ptrdiff_t got = file_->read(buffer, n);
      if (got > 0) end_ += static_cast<size_t>(got);
      log_.reads.push_back({opening_, end_});
      return got;
    }

   private:
    ReadLogFiles& log_;
    int opening_;
    size_t end_ = 0;
    std::unique_ptr<InputFile> file_;
  };

  MemoryFileSystem& inner_;
  int openings_ = 0;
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

// The count opens the video first and stays at most a GOP and a chunk ahead
// of the copy: memory stays bounded and its reads warm the cache for the
// copy's. It is never behind, since a record needs the next GOP seen.
TEST(CountAhead, CountReadsJustAheadOfTheCopyOnOneThread) {
  constexpr int kGops = 6;
  MemoryFileSystem memory = files_with(gop_per_chunk(kGops), 400);
  ReadLogFiles log(memory);
  MemoryConsole console;
  RunContext run(log, console);
  ASSERT_EQ(run_command_line(kInsert, run), 0) << console.out;

  size_t count_end = 0, copy_end = 0;
  for (const ReadLogFiles::Read& read : log.reads) {
    (read.opening == 0 ? count_end : copy_end) = read.end;
    if (read.opening == 1) {
      EXPECT_GE(count_end, std::min(copy_end, kGops * kChunkSize)) << "the copy got ahead";
    }
    EXPECT_LE(count_end, copy_end + 2 * kChunkSize) << "the count ran far ahead";
  }
  EXPECT_EQ(count_end, kGops * kChunkSize);
  EXPECT_EQ(copy_end, kGops * kChunkSize);

  // The same bytes as the passes in turn.
  MemoryFileSystem in_turn = files_with(gop_per_chunk(kGops), 400);
  MemoryConsole in_turn_console;
  RunContext in_turn_run(in_turn, in_turn_console);
  ASSERT_EQ(run_command_line(kInsert, in_turn_run), 0);
  EXPECT_EQ(memory.files.at("out.m2v"), in_turn.files.at("out.m2v"));
  EXPECT_EQ(console.transcript, in_turn_console.transcript);
}

// Tens of thousands of GOPs: the count beside the copy lets go of the GOPs
// the copy has passed, and the run is still the passes' in turn.
TEST(CountAhead, ManyGopsAreForgottenOnceCopiedAndTheRunIsUnchanged) {
  constexpr int kGops = 30000;
  StreamBuilder s;
  for (int g = 0; g < kGops; ++g) s.gop().pictures(1 + g % 3);
  MemoryFileSystem fs = files_with(s, 200);
  expect_same_both_ways(fs);

  BitReader count_reader(fs);
  FrameCounter counter(count_reader);
  ASSERT_TRUE(counter.open("in.m2v").ok());
  CountAheadLayouts layouts(counter);
  BitReader reader(fs);
  MuxResult result = mux_captions(reader, layouts, fs, MuxFiles{"in.m2v", "cap.bin", "x.m2v"});
  EXPECT_TRUE(result.status.ok());
  EXPECT_EQ(result.gops, kGops);
  EXPECT_TRUE(counter.finish().ok());
  EXPECT_LT(counter.frames().size(), 10000u) << "the count kept every GOP";
}

}  // namespace
}  // namespace tamrix::testing
