// Micro-benchmarks of the loops every byte of a stream goes through: the
// start-code search (each kernel), the scans of the two syntaxes and of
// extract, the mux copy loop and the output writer, each on the two kinds of
// stream run_bench.sh measures: "dvd" (about 700 bytes between start codes)
// and "dense" (about 100). Every row gives bytes per second and the time per
// start code of the bytes it went through (per_code), slices included, so the
// rows add up: the copy loop's time per code is roughly its search's plus its
// writer's plus the reader's.
//
// The streams are the files named by TAMRIX_BENCH_DVD_STREAM and
// TAMRIX_BENCH_DENSE_STREAM (their first kStreamSize bytes), or else short
// ones encoded on the spot by bench/encode_stream.sh, repeated up to
// kStreamSize. The files are in memory; the output file discards what it is
// given, so the figures leave out the kernel's share of a run.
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
#include "captions/caption_extract.h"
#include "captions/caption_record.h"
#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
#include "captions/record_layout.h"
#include "mpeg/start_codes.h"
#include "stream/bit_reader.h"
#include "stream/buffer_sizes.h"
#include "stream/buffered_output_file.h"
#include "stream/file_io.h"
#include "stream/output_writer.h"
#include "stream/start_code_search.h"

namespace tamrix::bench {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kStreamSize = size_t{64} << 20;
// Seconds encoded when no stream file is given: enough for a few GOPs of
// every kind of picture; the fixture repeats them.
constexpr int kEncodedSeconds = 10;
constexpr uint32_t kFreshState = ~uint32_t{0};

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

// Discards the output, or keeps it when `keep` is set.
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

Bytes read_command_output(const std::string& command) {
  Bytes out;
  std::FILE* pipe = popen(command.c_str(), "r");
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

// The start codes of bytes[0, n) as the passes meet them: one byte at a
// time, the window started afresh after each code.
struct CodeWalk {
  size_t codes = 0;
  std::vector<uint32_t> ends;  // offset just past each code, when asked for
};
CodeWalk walk_codes(const uint8_t* bytes, size_t n, bool keep_ends) {
  CodeWalk walk;
  uint32_t window = kFreshState;
  for (size_t i = 0; i < n; ++i) {
    window = window << 8 | bytes[i];
    if (!is_start_code(window)) continue;
    ++walk.codes;
    if (keep_ends) walk.ends.push_back(static_cast<uint32_t>(i + 1));
    window = kFreshState;
  }
  return walk;
}

enum class Density { kDvd, kDense };
constexpr Density kDensities[] = {Density::kDvd, Density::kDense};

const char* density_name(Density density) { return density == Density::kDvd ? "dvd" : "dense"; }

struct Fixture {
  Bytes stream;        // kStreamSize bytes of plain MPEG-2 video
  Bytes captioned;     // the same with caption records, as the mux pass writes it
  Bytes captions;      // caption source file: header, a pair per picture
  std::vector<uint32_t> counted;  // the frame-count pass over `stream`
  GopAttributes analysed;         // the analysis pass over `captioned`
  size_t stream_codes = 0;
  size_t captioned_codes = 0;
  std::string origin;
};

Fixture make_fixture(Density density) {
  Fixture f;
  Bytes base;
  const char* variable = density == Density::kDvd ? "TAMRIX_BENCH_DVD_STREAM" : "TAMRIX_BENCH_DENSE_STREAM";
  if (const char* name = std::getenv(variable)) {
    base = read_file_head(name, kStreamSize);
    f.origin = name;
  }
  if (base.empty()) {
    base = read_command_output(std::string(TAMRIX_BENCH_DIR) + "/encode_stream.sh " +
                               density_name(density) + " " + std::to_string(kEncodedSeconds) + " -");
    f.origin = std::string("encode_stream.sh ") + density_name(density) + ", " +
               std::to_string(kEncodedSeconds) + " s, repeated";
  }
  if (base.empty()) {
    throw std::runtime_error(std::string("no ") + density_name(density) + " stream: set " + variable +
                             " or install ffmpeg");
  }
  f.stream = repeated(base, kStreamSize);

  BenchFiles files;
  files.inputs["in"] = f.stream;
  BitReader reader(files);
  FrameCounts counts = count_frames(reader, "in");
  if (!counts.status.ok()) throw std::runtime_error("frame count failed");
  f.counted = counts.frames;
  size_t pictures = 0;
  for (uint32_t count : f.counted) pictures += count;
  f.captions.assign(kCaptionHeaderSize + kCaptionPairSize * pictures, 0x80);

  files.inputs["cap"] = f.captions;
  files.keep_output = &f.captioned;
  CountedLayouts layouts(f.counted);
  if (!mux_captions(reader, layouts, files, MuxFiles{"in", "cap", "out"}).status.ok()) {
    throw std::runtime_error("mux failed");
  }
  files.inputs["cc"] = f.captioned;
  if (!reader.open_input("cc").ok()) throw std::runtime_error("open failed");
  f.analysed = scan_caption_records(reader);
  reader.close_input();
  f.stream_codes = walk_codes(f.stream.data(), f.stream.size(), false).codes;
  f.captioned_codes = walk_codes(f.captioned.data(), f.captioned.size(), false).codes;
  return f;
}

const Fixture& fixture(Density density) {
  static const Fixture dvd = make_fixture(Density::kDvd);
  static const Fixture dense = make_fixture(Density::kDense);
  return density == Density::kDvd ? dvd : dense;
}

// Bytes per second, the time per byte and the time per start code among
// those bytes, and how dense the codes are.
void set_rates(benchmark::State& state, size_t bytes, size_t codes) {
  const auto kTimePer = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["per_byte"] = benchmark::Counter(static_cast<double>(bytes), kTimePer);
  if (codes == 0) return;
  state.counters["per_code"] = benchmark::Counter(static_cast<double>(codes), kTimePer);
  state.counters["bytes_per_code"] = static_cast<double>(bytes) / static_cast<double>(codes);
}

SearchKernel g_fastest = SearchKernel::kPortable;

// --- start-code search ---------------------------------------------------

enum class Buffer { kDvdStream, kDenseStream, kAllZero, kZeroDense, kFalseHits };

const char* buffer_name(Buffer kind) {
  switch (kind) {
    case Buffer::kDvdStream: return "dvd";
    case Buffer::kDenseStream: return "dense";
    case Buffer::kAllZero: return "all_zero";
    case Buffer::kZeroDense: return "zero_dense";
    case Buffer::kFalseHits: return "false_hits";
  }
  return "";
}

// One chunk's worth of bytes of the given kind: what a search gets at once.
Bytes make_buffer(Buffer kind) {
  switch (kind) {
    case Buffer::kDvdStream:
    case Buffer::kDenseStream: {
      const Bytes& s = fixture(kind == Buffer::kDvdStream ? Density::kDvd : Density::kDense).stream;
      return Bytes(s.begin(), s.begin() + kChunkSize);
    }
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

using SearchFunction = size_t (*)(const uint8_t*, size_t, uint32_t&);

// The plain algorithm, one byte shifted in per step, as a yardstick.
size_t prefix_end_one_byte_at_a_time(const uint8_t* buf, size_t n, uint32_t& state) {
  for (size_t i = 0; i < n; ++i) {
    state = state << 8 | buf[i];
    if ((state & kPrefixMask) == kStartCodePrefix) return i + 1;
  }
  return n;
}

// Searches the whole buffer from code to code, the state started afresh
// after each stop as the passes do.
void search_whole_buffer(benchmark::State& state, Buffer kind, SearchKernel kernel, SearchFunction search) {
  const Bytes buffer = make_buffer(kind);
  const size_t codes = walk_codes(buffer.data(), buffer.size(), false).codes;
  if (!use_search_kernel(kernel)) {
    state.SkipWithError("kernel not available");
    return;
  }
  size_t stops = 0;
  for (auto _ : state) {
    uint32_t carried = kFreshState;
    size_t pos = 0;
    while (pos < buffer.size()) {
      pos += search(buffer.data() + pos, buffer.size() - pos, carried);
      carried = kFreshState;
      ++stops;
    }
    benchmark::DoNotOptimize(carried);
  }
  use_search_kernel(g_fastest);
  set_rates(state, buffer.size(), codes);
  state.counters["stops"] = static_cast<double>(stops) / static_cast<double>(state.iterations());
}

const char* kernel_name(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::kPortable: return "portable";
    case SearchKernel::kSse2: return "sse2";
    case SearchKernel::kAvx2: return "avx2";
  }
  return "";
}

void register_searches() {
  struct Search {
    const char* name;
    SearchFunction function;
    bool synthetic_too;
  };
  // prefix_end: the plain skip; walk_past_slices: the scans' (Syntax 2, the
  // frame count); start_code_end: the plain copy search; for_copy: the mux
  // copy's (Syntax 1); past_slices: extract inside pictures.
  const Search searches[] = {
      {"prefix_end", find_prefix_end, true},
      {"walk_past_slices", find_prefix_end_as_walk_past_slices, false},
      {"start_code_end", find_start_code_end, false},
      {"for_copy", find_start_code_end_for_copy, false},
      {"past_slices", find_start_code_end_past_slices, false},
  };
  for (const Search& search : searches) {
    for (SearchKernel kernel : {SearchKernel::kPortable, SearchKernel::kSse2, SearchKernel::kAvx2}) {
      if (!search_kernel_available(kernel)) continue;
      for (Buffer kind : {Buffer::kDvdStream, Buffer::kDenseStream, Buffer::kAllZero, Buffer::kZeroDense,
                          Buffer::kFalseHits}) {
        bool synthetic = kind != Buffer::kDvdStream && kind != Buffer::kDenseStream;
        if (synthetic && !search.synthetic_too) continue;
        std::string name = std::string("search/") + search.name + "/" + kernel_name(kernel) + "/" + buffer_name(kind);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
          search_whole_buffer(state, kind, kernel, search.function);
        });
      }
    }
  }
  for (Buffer kind : {Buffer::kDvdStream, Buffer::kDenseStream}) {
    std::string name = std::string("search/one_byte_at_a_time/") + buffer_name(kind);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
      search_whole_buffer(state, kind, g_fastest, prefix_end_one_byte_at_a_time);
    });
  }
}

// --- passes over a whole in-memory stream -----------------------------------

// The reader alone: every chunk read and consumed whole, nothing examined.
// What the passes below cost beyond this is their own scanning.
void reader_chunks_only(benchmark::State& state, Density density) {
  const Fixture& f = fixture(density);
  BenchFiles files;
  files.inputs["in"] = f.stream;
  BitReader reader(files);
  for (auto _ : state) {
    if (!reader.open_input("in").ok()) state.SkipWithError("open failed");
    while (!reader.input_ended()) reader.consume(reader.chunk_left());
    reader.close_input();
  }
  set_rates(state, f.stream.size(), f.stream_codes);
}

// Syntax 1's first pass, which runs just ahead of the copy on a second reader.
void count_frames_pass(benchmark::State& state, Density density) {
  const Fixture& f = fixture(density);
  BenchFiles files;
  files.inputs["in"] = f.stream;
  BitReader reader(files);
  for (auto _ : state) {
    FrameCounts counts = count_frames(reader, "in");
    if (!counts.status.ok()) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(counts.frames.data());
  }
  set_rates(state, f.stream.size(), f.stream_codes);
}

// Syntax 2: the whole of its work but writing the small analysis file.
void scan_caption_records_pass(benchmark::State& state, Density density) {
  const Fixture& f = fixture(density);
  BenchFiles files;
  files.inputs["cc"] = f.captioned;
  BitReader reader(files);
  for (auto _ : state) {
    if (!reader.open_input("cc").ok()) state.SkipWithError("open failed");
    GopAttributes attributes = scan_caption_records(reader);
    reader.close_input();
    benchmark::DoNotOptimize(attributes.last_gop);
  }
  set_rates(state, f.captioned.size(), f.captioned_codes);
}

void extract_pass(benchmark::State& state, Density density) {
  const Fixture& f = fixture(density);
  BenchFiles files;
  files.inputs["cc"] = f.captioned;
  BitReader reader(files);
  for (auto _ : state) {
    size_t pairs = 0;
    if (!reader.open_input("cc").ok()) state.SkipWithError("open failed");
    extract_captions(reader, [&](const GopCaptions& gop) { pairs += gop.field1.size(); });
    reader.close_input();
    benchmark::DoNotOptimize(pairs);
  }
  set_rates(state, f.captioned.size(), f.captioned_codes);
}

// Syntax 1's second pass, the copy loop, from the frame-count table (as
// without -g) or the attribute table (as with -g), into an output file that
// discards the blocks.
void copy_with_records_pass(benchmark::State& state, Density density, bool use_analysis) {
  const Fixture& f = fixture(density);
  BenchFiles files;
  files.inputs["in"] = f.stream;
  files.inputs["cap"] = f.captions;
  BitReader reader(files);
  OutputWriter writer;
  SinkOutput sink(nullptr);
  CountedLayouts counted(f.counted);
  AnalysedLayouts analysed(f.analysed);
  GopLayouts& layouts = use_analysis ? static_cast<GopLayouts&>(analysed) : counted;
  for (auto _ : state) {
    CaptionSource captions(files);
    if (!reader.open_input("in").ok() || !captions.open_caption_source("cap").ok()) {
      state.SkipWithError("open failed");
    }
    writer.reset(&sink);
    if (!copy_with_records(reader, writer, captions, layouts).status.ok()) {
      state.SkipWithError("user data in the stream");
    }
    if (!writer.finish_output()) state.SkipWithError("write failed");
    reader.close_input();
  }
  set_rates(state, f.stream.size(), f.stream_codes);
}

// --- output writer ------------------------------------------------------------

// The writer's share of the copy loop: the runs between the start codes of a
// chunk of the stream, each followed by its code's four bytes, as the loop
// hands them over (without the search that finds them).
void write_stream_runs(benchmark::State& state, Density density) {
  const Bytes& s = fixture(density).stream;
  const CodeWalk walk = walk_codes(s.data(), kChunkSize, true);
  OutputWriter writer;
  SinkOutput sink(nullptr);
  writer.reset(&sink);
  for (auto _ : state) {
    size_t from = 0;
    for (uint32_t end : walk.ends) {
      writer.write_run(s.data() + from, end - 4 - from);
      writer.write_bytes(kStartCodeBase | s[end - 1], 4);
      from = end;
    }
  }
  if (!writer.finish_output()) state.SkipWithError("write failed");
  set_rates(state, walk.ends.empty() ? 0 : walk.ends.back(), walk.codes);
}

void register_passes() {
  for (Density density : kDensities) {
    const std::string d = density_name(density);
    auto add = [](const std::string& name, auto function) {
      benchmark::RegisterBenchmark(name.c_str(), function)->Unit(benchmark::kMillisecond);
    };
    add("pass/reader_chunks_only/" + d, [=](benchmark::State& s) { reader_chunks_only(s, density); });
    add("pass/count_frames/" + d, [=](benchmark::State& s) { count_frames_pass(s, density); });
    add("pass/copy_with_records/" + d, [=](benchmark::State& s) { copy_with_records_pass(s, density, false); });
    add("pass/copy_with_records_g/" + d, [=](benchmark::State& s) { copy_with_records_pass(s, density, true); });
    add("pass/scan_caption_records/" + d, [=](benchmark::State& s) { scan_caption_records_pass(s, density); });
    add("pass/extract/" + d, [=](benchmark::State& s) { extract_pass(s, density); });
  }
}

// Runs of one length, from a few bytes to a whole chunk.
void write_runs_of(benchmark::State& state, size_t run) {
  const Bytes source(kChunkSize, 0x5A);
  OutputWriter writer;
  SinkOutput sink(nullptr);
  writer.reset(&sink);
  for (auto _ : state) {
    for (size_t pos = 0; pos + run <= source.size(); pos += run) writer.write_run(source.data() + pos, run);
  }
  if (!writer.finish_output()) state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (source.size() / run * run)));
}

void write_bytes_one_by_one(benchmark::State& state) {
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

void register_writers() {
  for (Density density : kDensities) {
    std::string name = std::string("writer/stream_runs/") + density_name(density);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { write_stream_runs(s, density); });
  }
  for (size_t run : {size_t{4}, size_t{64}, size_t{1024}, kBlockSize, kChunkSize}) {
    std::string name = "writer/run/" + std::to_string(run);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { write_runs_of(s, run); });
  }
  benchmark::RegisterBenchmark("writer/byte", write_bytes_one_by_one);
}

}  // namespace
}  // namespace tamrix::bench

int main(int argc, char** argv) {
  using namespace tamrix::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_fastest = tamrix::search_kernel();
  try {
    for (Density density : kDensities) {
      const Fixture& f = fixture(density);
      const std::string d = density_name(density);
      char figures[120];
      std::snprintf(figures, sizeof figures, "%zu bytes, %zu start codes, %.1f bytes a code, %lld GOPs",
                    f.stream.size(), f.stream_codes,
                    static_cast<double>(f.stream.size()) / static_cast<double>(f.stream_codes),
                    static_cast<long long>(f.counted.size()));
      benchmark::AddCustomContext(d + "_stream", f.origin + ": " + figures);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::AddCustomContext("default_kernel", kernel_name(g_fastest));
  register_searches();
  register_passes();
  register_writers();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
