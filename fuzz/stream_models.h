// Plain models of the stream passes that the stream targets check against,
// the mux target's check of a whole output, and the input file the stream
// targets read their stream through. They live in their own
// translation unit, built without coverage instrumentation: the fuzzer learns
// nothing from the model's branches, and the model must not cost more than
// the pass it checks. They work on runs between start codes (a search of
// their own and memcmp), yet share no code with the chunked reader they are
// checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream/file_io.h"
#include "support/memory_files.h"

namespace tamrix::fuzz {

using tamrix::testing::Bytes;

// What the frame-count scan should make of a stream: one picture count per
// GOP met (displayed frames that begin in it), or a refusal of user data.
struct FrameCountModel {
  int64_t gop = -1;
  std::vector<uint32_t> counts;
  uint64_t fields = 0;  // fields shown by the pictures after the first GOP header
  bool user_data = false;
};
FrameCountModel model_frame_count(const Bytes& stream);

// What the analysis scan should keep: the attribute byte of the last record
// of each GOP, 0 for a GOP without one.
struct AnalysisModel {
  int64_t gop = -1;
  Bytes attributes;
};
AnalysisModel model_analysis(const Bytes& stream);

// The mux copy loop: where each record falls due (an input offset, which is
// also the offset in the copy without records, and the GOP it belongs to),
// how much of the input reaches the output and how many zero bytes the way
// it ended adds.
struct MuxModel {
  std::vector<std::pair<size_t, int64_t>> due;
  int64_t gop = -1;
  size_t consumed = 0;
  size_t tail_zeros = 0;
  bool refused = false;  // user data met while taking an analysis

  void run(const Bytes& input, bool use_analysis);
};

// Checks a run without a fault that succeeded: the output is the input as the
// model copies it with a record at each due offset, each record as the table
// calls for it, carrying the caption file's pairs in order; `out_text` is
// exactly the warnings the run calls for. `data_pairs`, when given, receives
// the pairs of the data elements written, in order.
void check_mux_output(const MuxModel& model, const Bytes& input, const Bytes& output,
                      const Bytes& table, const Bytes& caption_file, bool use_analysis,
                      const std::string& out_text, int64_t gop_after,
                      std::vector<uint16_t>* data_pairs = nullptr);

// An input file over bytes held elsewhere, with the faults of `fs`: its read
// calls are counted with the others of `fs`, the one the plan names fails,
// and none returns more than the plan's max_read, as with a MemoryInputFile.
// Unlike one, it copies nothing and is not instrumented: reads of a few bytes
// each are most of what some runs do.
class ViewInputFile final : public InputFile {
 public:
  ViewInputFile(testing::MemoryFileSystem& fs, const uint8_t* data, size_t size)
      : fs_(fs), data_(data), size_(size) {}
  ptrdiff_t read(uint8_t* buffer, size_t n) override;

 private:
  testing::MemoryFileSystem& fs_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// `fs` with one of its files, `view_name`, read through a ViewInputFile.
class ViewFileSystem final : public FileSystem {
 public:
  ViewFileSystem(testing::MemoryFileSystem& fs, std::string view_name)
      : fs_(fs), view_name_(std::move(view_name)) {}
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override;
  std::unique_ptr<OutputFile> open_for_writing(const std::string& name) override {
    return fs_.open_for_writing(name);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return fs_.same_file(a, b);
  }
  bool is_regular_file(const std::string& name) override { return fs_.is_regular_file(name); }
  bool writes_under_temporary_name(const std::string& name) override {
    return fs_.writes_under_temporary_name(name);
  }

 private:
  testing::MemoryFileSystem& fs_;
  std::string view_name_;
};

}  // namespace tamrix::fuzz
