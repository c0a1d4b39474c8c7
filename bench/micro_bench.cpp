// Micro-benchmarks of the loops every byte of a stream goes through: the
// start-code search, the two scans on the bit reader, the mux copy loop and
// the output writer. All figures are bytes per second of stream.
//
// The stream is real MPEG-2: the file named by TAMRIX_BENCH_STREAM (its first
// kStreamSize bytes), or else a short stream encoded on the spot by ffmpeg,
// repeated up to kStreamSize. The files are in memory; the output file
// discards what it is given, so the figures leave out the kernel's share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "captions/analysis_pass.h"
#include "captions/caption_record.h"
#include "captions/frame_count_pass.h"
#include "captions/gop_tables.h"
#include "captions/mux_pass.h"
#include "stream/bit_reader.h"
#include "stream/buffered_output_file.h"
#include "stream/console.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"
#include "stream/start_code_search.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"
#include "stream/buffer_sizes.h"

namespace tamrix::bench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kStreamSize = size_t{64} << 20;

class NullConsole final : public Console {
 public:
  void write_out(std::string_view) override {}
  void write_err(std::string_view) override {}
};

// Reads from bytes that stay owned by the file system; the copy into the
// reader's chunk stands in for the kernel's copy out of the page cache.
class SpanInput final : public InputFile {
 public:
  explicit SpanInput(const Bytes& bytes) : data_(bytes.data()), left_(bytes.size()) {}
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    size_t take = n < left_ ? n : left_;
    std::memcpy(buffer, data_, take);
    data_ += take;
    left_ -= take;
    return static_cast<ptrdiff_t>(take);
  }

 private:
  const uint8_t* data_;
  size_t left_;
};

// Discards the output, or keeps it when `keep` is set, a buffer at a time.
class SinkOutput final : public BufferedOutputFile {
 public:
  explicit SinkOutput(Bytes* keep) : BufferedOutputFile(kBlockSize), keep_(keep) {}

 private:
  bool write_out(const uint8_t* data, size_t n) override {
    if (keep_ != nullptr) keep_->insert(keep_->end(), data, data + n);
    return true;
  }
  bool finish(bool written) override { return written; }

  Bytes* keep_;
};

class BenchFiles final : public FileSystem {
 public:
  std::map<std::string, Bytes> inputs;
  Bytes* keep_output = nullptr;

  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    auto it = inputs.find(name);
    if (it == inputs.end()) return nullptr;
    return std::make_unique<SpanInput>(it->second);
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string&) override {
    return std::make_unique<SinkOutput>(keep_output);
  }
  bool same_file(const std::string&, const std::string&) override { return false; }
};

Bytes read_command_output(const char* command) {
  Bytes out;
  std::FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + got);
  if (pclose(pipe) != 0) out.clear();
  return out;
}

Bytes read_file_head(const char* name, size_t limit) {
  Bytes out;
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return out;
  out.resize(limit);
  out.resize(std::fread(out.data(), 1, limit, file));
  std::fclose(file);
  return out;
}

// Whole copies of `base`, cut at `size`: a concatenation of elementary
// streams is still one, and only the last GOP is cut short.
Bytes repeated(const Bytes& base, size_t size) {
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    size_t take = std::min(base.size(), size - out.size());
    out.insert(out.end(), base.begin(), base.begin() + static_cast<ptrdiff_t>(take));
  }
  return out;
}

struct Fixture {
  Bytes stream;       // kStreamSize bytes of plain MPEG-2 video
  Bytes captioned;    // the same with caption records, as the mux pass writes it
  Bytes captions;     // caption source file: header, a pair per picture
  GopTables counted;  // the frame-count pass over `stream`
  GopTables analysed;  // the analysis pass over `captioned`
  std::string origin;
};

Fixture make_fixture() {
  Fixture f;
  Bytes base;
  if (const char* name = std::getenv("TAMRIX_BENCH_STREAM")) {
    base = read_file_head(name, kStreamSize);
    f.origin = name;
  }
  if (base.empty()) {
    base = read_command_output(
        "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi "
        "-i testsrc=size=720x480:rate=30000/1001,noise=alls=12:allf=t -t 10 "
        "-c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 15 -bf 2 -f mpeg2video -");
    f.origin = "ffmpeg testsrc with noise, 10 s, repeated";
  }
  if (base.empty()) throw std::runtime_error("no stream: set TAMRIX_BENCH_STREAM or install ffmpeg");
  f.stream = repeated(base, kStreamSize);

  NullConsole console;
  BenchFiles files;
  files.inputs["in"] = f.stream;
  BitReader reader(files, console);
  if (!count_frames(reader, f.counted, console, "in")) throw std::runtime_error("frame count failed");
  size_t pictures = 0;
  for (uint32_t count : f.counted.frame_counts) pictures += count;
  f.captions.assign(kCaptionHeaderSize + kCaptionPairSize * pictures, 0x80);

  files.inputs["cap"] = f.captions;
  files.keep_output = &f.captioned;
  OutputWriter writer;
  GopTables tables = f.counted;
  tables.gop_index = -1;
  if (!mux_captions(reader, writer, tables, files, console, "in", "cap", "out", false)) {
    throw std::runtime_error("mux failed");
  }
  files.inputs["cc"] = f.captioned;
  if (!reader.open_input("cc")) throw std::runtime_error("open failed");
  scan_caption_records(reader, f.analysed);
  reader.close_input();
  return f;
}

const Fixture& fixture() {
  static const Fixture f = make_fixture();
  return f;
}

// --- start-code search ---------------------------------------------------

enum class Buffer { kRealStream, kAllZero, kZeroDense, kFalseHits };

// One chunk's worth of bytes of the given kind.
Bytes make_buffer(Buffer kind) {
  switch (kind) {
    case Buffer::kRealStream:
      return Bytes(fixture().stream.begin(), fixture().stream.begin() + kChunkSize);
    case Buffer::kAllZero:
      return Bytes(kChunkSize, 0);
    case Buffer::kZeroDense: {
      // Runs of zeros with a start code every 64 bytes: padding and stuffing.
      Bytes b(kChunkSize, 0);
      for (size_t i = 60; i + 4 <= b.size(); i += 64) {
        b[i + 2] = 0x01;
        b[i + 3] = 0xB5;
      }
      return b;
    }
    case Buffer::kFalseHits: {
      // A 01 byte every 4 bytes, never behind two zeros: each is a candidate
      // that the search has to look at and throw away.
      Bytes b(kChunkSize, 0x5A);
      for (size_t i = 0; i < b.size(); i += 4) b[i] = 0x01;
      return b;
    }
  }
  return {};
}

template <typename Search>
void search_whole_buffer(benchmark::State& state, Buffer kind, Search search) {
  const Bytes buffer = make_buffer(kind);
  size_t found = 0;
  for (auto _ : state) {
    uint32_t carried = ~uint32_t{0};
    size_t pos = 0;
    while (pos < buffer.size()) {
      pos += search(buffer.data() + pos, buffer.size() - pos, carried);
      ++found;
    }
    benchmark::DoNotOptimize(carried);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
  state.counters["hits_per_chunk"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}

// The plain algorithm, one byte shifted in per step, as a yardstick.
size_t prefix_end_one_byte_at_a_time(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if ((state & kPrefixMask) == kStartCodePrefix) return i + 1;
  }
  return n;
}

void BM_FindPrefixEnd(benchmark::State& state, Buffer kind) {
  search_whole_buffer(state, kind, find_prefix_end);
}
void BM_FindStartCodeEnd(benchmark::State& state, Buffer kind) {
  search_whole_buffer(state, kind, find_start_code_end);
}
void BM_PrefixEndOneByteAtATime(benchmark::State& state, Buffer kind) {
  search_whole_buffer(state, kind, prefix_end_one_byte_at_a_time);
}

BENCHMARK_CAPTURE(BM_FindPrefixEnd, real_stream, Buffer::kRealStream);
BENCHMARK_CAPTURE(BM_FindPrefixEnd, all_zero, Buffer::kAllZero);
BENCHMARK_CAPTURE(BM_FindPrefixEnd, zero_dense, Buffer::kZeroDense);
BENCHMARK_CAPTURE(BM_FindPrefixEnd, false_hits, Buffer::kFalseHits);
BENCHMARK_CAPTURE(BM_FindStartCodeEnd, real_stream, Buffer::kRealStream);
BENCHMARK_CAPTURE(BM_PrefixEndOneByteAtATime, real_stream, Buffer::kRealStream);
BENCHMARK_CAPTURE(BM_PrefixEndOneByteAtATime, zero_dense, Buffer::kZeroDense);

// --- passes over a whole in-memory stream -----------------------------------

// The reader alone: every chunk read and consumed whole, nothing examined.
// What the passes below cost beyond this is their own scanning.
void BM_ReaderChunksOnly(benchmark::State& state) {
  NullConsole console;
  BenchFiles files;
  files.inputs["in"] = fixture().stream;
  BitReader reader(files, console);
  for (auto _ : state) {
    if (!reader.open_input("in")) state.SkipWithError("open failed");
    while (!reader.input_ended()) reader.consume(reader.chunk_left());
    reader.close_input();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
}
BENCHMARK(BM_ReaderChunksOnly)->Unit(benchmark::kMillisecond);

void BM_CountFrames(benchmark::State& state) {
  NullConsole console;
  BenchFiles files;
  files.inputs["in"] = fixture().stream;
  BitReader reader(files, console);
  for (auto _ : state) {
    GopTables tables;
    if (!count_frames(reader, tables, console, "in")) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(tables.gop_index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
}
BENCHMARK(BM_CountFrames)->Unit(benchmark::kMillisecond);

void BM_ScanCaptionRecords(benchmark::State& state) {
  NullConsole console;
  BenchFiles files;
  files.inputs["cc"] = fixture().captioned;
  BitReader reader(files, console);
  for (auto _ : state) {
    GopTables tables;
    if (!reader.open_input("cc")) state.SkipWithError("open failed");
    scan_caption_records(reader, tables);
    reader.close_input();
    benchmark::DoNotOptimize(tables.gop_index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture().captioned.size()));
}
BENCHMARK(BM_ScanCaptionRecords)->Unit(benchmark::kMillisecond);

// copy_with_records from the frame-count table (arg 0) or the attribute
// table (arg 1), into an output file that discards the blocks.
void BM_CopyWithRecords(benchmark::State& state) {
  const bool use_analysis = state.range(0) != 0;
  NullConsole console;
  BenchFiles files;
  files.inputs["in"] = fixture().stream;
  files.inputs["cap"] = fixture().captions;
  BitReader reader(files, console);
  OutputWriter writer;
  SinkOutput sink(nullptr);
  const GopTables& source = use_analysis ? fixture().analysed : fixture().counted;
  for (auto _ : state) {
    GopTables tables = source;
    tables.gop_index = -1;
    CaptionSource captions(files, console);
    if (!reader.open_input("in") || !captions.open_caption_source("cap")) {
      state.SkipWithError("open failed");
    }
    writer.reset(&sink);
    if (!copy_with_records(reader, writer, captions, tables, console, use_analysis)) {
      state.SkipWithError("user data in the stream");
    }
    if (!writer.finish_output()) state.SkipWithError("write failed");
    reader.close_input();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamSize));
}
BENCHMARK(BM_CopyWithRecords)->ArgName("analysis")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- output writer ------------------------------------------------------------

// Runs of the given length, as the mux pass hands over the bytes between
// start codes (a real stream has runs from a few bytes to tens of KiB).
void BM_WriteRun(benchmark::State& state) {
  const size_t run = static_cast<size_t>(state.range(0));
  const Bytes source(kChunkSize, 0x5A);
  NullConsole console;
  OutputWriter writer;
  SinkOutput sink(nullptr);
  writer.reset(&sink);
  for (auto _ : state) {
    for (size_t pos = 0; pos + run <= source.size(); pos += run) writer.write_run(source.data() + pos, run);
  }
  if (!writer.finish_output()) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (source.size() / run * run)));
}
BENCHMARK(BM_WriteRun)->ArgName("run")->Arg(4)->Arg(64)->Arg(1024)->Arg(kBlockSize)->Arg(kChunkSize);

void BM_WriteByte(benchmark::State& state) {
  NullConsole console;
  OutputWriter writer;
  SinkOutput sink(nullptr);
  writer.reset(&sink);
  uint8_t byte = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kChunkSize; ++i) writer.write_byte(byte++);
  }
  if (!writer.finish_output()) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunkSize));
}
BENCHMARK(BM_WriteByte);

}  // namespace
}  // namespace tamrix::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    const auto& f = tamrix::bench::fixture();
    benchmark::AddCustomContext("stream", f.origin);
    benchmark::AddCustomContext("stream_bytes", std::to_string(f.stream.size()));
    benchmark::AddCustomContext("gops", std::to_string(f.counted.gop_index + 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
