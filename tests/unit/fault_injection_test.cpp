// Faults injected through the in-memory file layer, at every read call and
// every write call of a clean run: each pass that reads or writes must fail
// the run with its message and exit status 1, leave the output name with the
// content it had before, and close what it opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captions/analysis_file.h"
#include "tamrix/command_line.h"
#include "captions/record_layout.h"
#include "stream/buffer_sizes.h"
#include "support/closed_files.h"
#include "support/memory_files.h"

namespace tamrix::testing {
namespace {

const std::string kOldContent = "content from before the run";
const std::string kReadFailure = "Unable to read from file ";
const std::string kWriteFailure = "Error writing to output file.";

// GOPs of `pictures` pictures, each with `payload` bytes behind its start
// code, cut to exactly `size` bytes.
Bytes make_stream(size_t size, int pictures, size_t payload) {
  const Bytes gop = {0, 0, 1, 0xB8, 0x08, 0x00, 0x00, 0x40};
  const Bytes picture = {0, 0, 1, 0x00};
  Bytes stream;
  stream.reserve(size + gop.size() + pictures * (picture.size() + payload));
  while (stream.size() < size) {
    stream.insert(stream.end(), gop.begin(), gop.end());
    for (int p = 0; p < pictures; ++p) {
      stream.insert(stream.end(), picture.begin(), picture.end());
      stream.insert(stream.end(), payload, 0x11);
    }
  }
  stream.resize(size);
  return stream;
}

size_t count_pictures(const Bytes& stream) {
  size_t count = 0;
  for (size_t i = 0; i + 4 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) ++count;
  }
  return count;
}

struct Job {
  const char* name;
  std::vector<std::string> args;
  std::string output;
  std::string first_line;  // what stdout starts with before any pass fails
  int video_passes;
  bool reads_captions;
  bool reads_analysis_file;
  bool regular_files = false;  // the count then runs beside the mux
};

const Job kJobs[] = {
    {"FrameCountThenMux", {"in.m2v", "cap.bin", "out.m2v"}, "out.m2v",
     "First pass: Count frames in each GOP...\n", 2, true, false},
    {"AnalysisFileThenMux", {"-g", "in.ga", "in.m2v", "cap.bin", "out.m2v"}, "out.m2v",
     "Analyzing in.ga.\n", 1, true, true},
    {"GopAnalysis", {"-a", "out.ga", "in.m2v"}, "out.ga",
     "Analyzing MPEG file for CC GOP pattern\n", 1, false, false},
    {"FrameCountBesideMux", {"in.m2v", "cap.bin", "out.m2v"}, "out.m2v",
     "First pass: Count frames in each GOP...\n", 2, true, false, true},
};

// Every run here, clean or with a fault, must have let go of all it opened
// once it is over. Checked when its context is gone: a video whose first read
// fails stays in the context's reader until then (see FirstReadError below).
int run(MemoryFileSystem& fs, MemoryConsole& console, const std::vector<std::string>& args) {
  int status;
  {
    RunContext context(fs, console);
    status = run_command_line(args, context);
  }
  EXPECT_TRUE(all_files_closed(fs));
  return status;
}

int run_job(MemoryFileSystem& fs, MemoryConsole& console, const Job& job) {
  fs.regular_files = job.regular_files;
  return run(fs, console, job.args);
}

// The files of a run over `video`: a caption source with pairs for half of
// its pictures (so it runs dry and is read to its end), a GOP analysis file
// made from a clean insertion, and both output names already in use.
MemoryFileSystem files_for(const Bytes& video) {
  MemoryFileSystem fs;
  fs.files["in.m2v"] = video;
  Bytes captions(kCaptionHeaderSize + kCaptionPairSize * (count_pictures(video) / 2));
  for (size_t i = 0; i < captions.size(); ++i) captions[i] = static_cast<uint8_t>(0x80 | i);
  fs.files["cap.bin"] = captions;
  MemoryFileSystem clean = fs;
  MemoryConsole console;
  EXPECT_EQ(run(clean, console, {"in.m2v", "cap.bin", "cc.m2v"}), 0);
  EXPECT_EQ(run(clean, console, {"-a", "in.ga", "cc.m2v"}), 0);
  fs.files["in.ga"] = clean.files["in.ga"];
  fs.files["out.m2v"] = bytes_of(kOldContent);
  fs.files["out.ga"] = bytes_of(kOldContent);
  return fs;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void expect_failed_run(const MemoryFileSystem& fs, const MemoryConsole& console, int status,
                       const Job& job, const std::string& message) {
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(console.out.rfind(job.first_line, 0) == 0) << console.out;
  EXPECT_TRUE(ends_with(console.out, message)) << console.out;
  EXPECT_EQ(console.err, "");
  EXPECT_EQ(fs.files.at(job.output), bytes_of(kOldContent));
}

// ---- read errors ------------------------------------------------------------

class ReadError : public ::testing::TestWithParam<std::tuple<int, size_t>> {};

TEST_P(ReadError, AtEveryReadCallFailsTheRun) {
  const Job& job = kJobs[std::get<0>(GetParam())];
  const size_t size = std::get<1>(GetParam());
  const MemoryFileSystem prepared = files_for(make_stream(size, 15, 200));

  MemoryFileSystem clean = prepared;
  MemoryConsole clean_console;
  ASSERT_EQ(run_job(clean, clean_console, job), 0) << clean_console.out;
  const int calls = clean.read_calls;

  // The GOP analysis file is read first and whole, before the video.
  int analysis_calls = 0;
  if (job.reads_analysis_file) {
    MemoryFileSystem alone = prepared;
    EXPECT_TRUE(read_analysis(alone, "in.ga").status.ok());
    analysis_calls = alone.read_calls;
  }

  int video_failures = 0;
  int caption_failures = 0;
  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE("failing read call " + std::to_string(call) + " of " + std::to_string(calls));
    MemoryFileSystem fs = prepared;
    fs.faults.fail_read_call = call;
    MemoryConsole console;
    int status = run_job(fs, console, job);
    if (call < analysis_calls) {
      // A read error is no empty file: the run fails rather than fall back.
      expect_failed_run(fs, console, status, job, kReadFailure + "in.ga.\n");
      continue;
    }
    const bool video = ends_with(console.out, kReadFailure + "in.m2v.\n");
    video_failures += video;
    caption_failures += !video;
    expect_failed_run(fs, console, status, job, video ? kReadFailure + "in.m2v.\n"
                                                      : kReadFailure + "cap.bin.\n");
  }
  // Every chunk of every pass over the video was hit, and the caption
  // source (larger than one read) more than once. With the passes side by
  // side, which file a call number lands on depends on the threads' timing;
  // each failing call still had to fail the run, as checked above.
  if (job.regular_files) return;
  const int chunks = static_cast<int>((size + kChunkSize - 1) / kChunkSize);
  EXPECT_GE(video_failures, job.video_passes * chunks);
  if (job.reads_captions) {
    EXPECT_GE(caption_failures, 2);
  } else {
    EXPECT_EQ(caption_failures, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllPasses, ReadError,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kJobs))),
                       ::testing::Values(kChunkSize, kChunkSize + 1, 3 * kChunkSize + kChunkSize / 2)),
    [](const auto& info) {
      return std::string(kJobs[std::get<0>(info.param)].name) + "_" +
             std::to_string(std::get<1>(info.param)) + "Bytes";
    });

class ShortReads : public ::testing::TestWithParam<int> {};

TEST_P(ShortReads, GiveTheSameResultAsWholeChunks) {
  const Job& job = kJobs[GetParam()];
  const MemoryFileSystem prepared = files_for(make_stream(2 * kChunkSize + 3, 15, 200));
  MemoryFileSystem whole = prepared;
  MemoryFileSystem trickle = prepared;
  trickle.faults.max_read = kChunkSize / 7 - 1;
  MemoryConsole whole_console, trickle_console;
  ASSERT_EQ(run_job(whole, whole_console, job), 0);
  ASSERT_EQ(run_job(trickle, trickle_console, job), 0);
  EXPECT_EQ(trickle_console.out, whole_console.out);
  EXPECT_EQ(trickle.files.at(job.output), whole.files.at(job.output));
  EXPECT_NE(whole.files.at(job.output), bytes_of(kOldContent));
}

INSTANTIATE_TEST_SUITE_P(AllPasses, ShortReads, ::testing::Range(0, static_cast<int>(std::size(kJobs))),
                         [](const auto& info) { return std::string(kJobs[info.param].name); });

// ---- write errors -----------------------------------------------------------

// A stream whose output spans several blocks: the video output for the
// insertion runs; for the analysis, GOPs so many that its file does.
Bytes stream_for_writes(const Job& job) {
  if (job.output == "out.ga") return make_stream(4 * kBlockSize * 8, 1, 0);  // "0\n" per 12-byte GOP
  return make_stream(6 * kBlockSize + kBlockSize / 2, 15, 200);
}

class WriteError : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(WriteError, ShortAtEveryBlockFailsTheRun) {
  const Job& job = kJobs[std::get<0>(GetParam())];
  const bool nothing_written = std::get<1>(GetParam());
  const MemoryFileSystem prepared = files_for(stream_for_writes(job));

  MemoryFileSystem clean = prepared;
  MemoryConsole clean_console;
  ASSERT_EQ(run_job(clean, clean_console, job), 0);
  const int calls = clean.write_calls;
  ASSERT_GE(calls, 3);

  for (int call = 0; call < calls; ++call) {
    SCOPED_TRACE("short write call " + std::to_string(call) + " of " + std::to_string(calls));
    MemoryFileSystem fs = prepared;
    fs.faults.fail_write_call = call;
    fs.faults.short_write_count = nothing_written ? 0 : SIZE_MAX;  // all but one byte
    MemoryConsole console;
    int status = run_job(fs, console, job);
    expect_failed_run(fs, console, status, job, kWriteFailure);
    // The message is printed once, and no write follows the failed one.
    EXPECT_EQ(console.out.find(kWriteFailure), console.out.size() - kWriteFailure.size());
    EXPECT_EQ(fs.write_calls, call + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllPasses, WriteError,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kJobs))), ::testing::Bool()),
    [](const auto& info) {
      return std::string(kJobs[std::get<0>(info.param)].name) +
             (std::get<1>(info.param) ? "_NothingWritten" : "_AllButOneByte");
    });

class CommitFailure : public ::testing::TestWithParam<int> {};

TEST_P(CommitFailure, FailsTheRunAndKeepsTheOldOutput) {
  const Job& job = kJobs[GetParam()];
  MemoryFileSystem fs = files_for(make_stream(kChunkSize + kBlockSize, 15, 200));
  fs.faults.fail_commit = true;
  MemoryConsole console;
  int status = run_job(fs, console, job);
  expect_failed_run(fs, console, status, job, kWriteFailure);
}

INSTANTIATE_TEST_SUITE_P(AllPasses, CommitFailure, ::testing::Range(0, static_cast<int>(std::size(kJobs))),
                         [](const auto& info) { return std::string(kJobs[info.param].name); });

// A read error in the GOP analysis file after its first lines fails the run,
// as one in the caption source does: taking it as the end would leave the
// GOPs behind it without records and report success.
TEST(AnalysisFileReadError, AfterItsFirstLinesFailsTheRun) {
  MemoryFileSystem fs = files_for(make_stream(3 * kChunkSize, 15, 200));
  ASSERT_GT(fs.files.at("in.ga").size(), 4096u);  // more than one read of the line reader
  fs.faults.fail_read_call = 1;
  MemoryConsole console;
  int status = run(fs, console, kJobs[1].args);
  expect_failed_run(fs, console, status, kJobs[1], kReadFailure + "in.ga.\n");
}

// A video that yields nothing at its first read, empty or failing, ends the
// run; the run must not return with that video still open in its reader.
TEST(FirstReadError, LeavesNoInputOpenWhenTheRunReturns) {
  for (const Job& job : kJobs) {
    for (bool empty : {true, false}) {
      SCOPED_TRACE(std::string(job.name) + (empty ? ", empty video" : ", first read fails"));
      MemoryFileSystem fs = files_for(make_stream(kChunkSize, 15, 200));
      if (empty) fs.files["in.m2v"].clear();
      if (!empty) fs.faults.fail_read_call = job.reads_analysis_file ? 1 : 0;
      fs.regular_files = job.regular_files;
      MemoryConsole console;
      RunContext context(fs, console);
      EXPECT_EQ(run_command_line(job.args, context), 1);
      EXPECT_TRUE(ends_with(console.out, kReadFailure + "in.m2v.\n")) << console.out;
      EXPECT_TRUE(all_files_closed(fs));
    }
  }
}

// Frame-count pass failures come before the output is opened at all.
TEST(FrameCountFailure, OpensNoOutput) {
  MemoryFileSystem fs = files_for(make_stream(kChunkSize + 1, 15, 200));
  fs.faults.fail_read_call = 1;  // the second chunk of the first pass
  MemoryConsole console;
  EXPECT_EQ(run(fs, console, kJobs[0].args), 1);
  EXPECT_EQ(console.out, "First pass: Count frames in each GOP...\n" + kReadFailure + "in.m2v.\n");
  EXPECT_EQ(fs.write_calls, 0);
  EXPECT_EQ(fs.files.at("out.m2v"), bytes_of(kOldContent));
}

// An output that cannot be opened (for example an existing file that may not
// be written) is refused with its message; what it held stays.
TEST(UncreatableOutput, IsRefusedAndKeepsItsContent) {
  for (const Job& job : kJobs) {
    SCOPED_TRACE(job.name);
    MemoryFileSystem fs = files_for(make_stream(kBlockSize, 15, 200));
    fs.uncreatable.insert(job.output);
    MemoryConsole console;
    int status = run_job(fs, console, job);
    expect_failed_run(fs, console, status, job, "Unable to open " + job.output + " for output\n");
  }
}

}  // namespace
}  // namespace tamrix::testing
