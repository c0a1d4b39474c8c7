// tamrix-cc's inputs and outputs. Text inputs are read whole into memory;
// a video input is told by its first bytes (or, for a folder, its VIDEO_TS
// files) and scanned in constant memory, a program stream read through the
// demultiplexer. Outputs are made whole in memory and then written under a
// temporary name and committed, or to standard output, so that they appear
// whole or not at all. Every failure is reported here, once, with its name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/caption_extract.h"
#include "mpeg/dvd_folder.h"
#include "mpeg/gop_time_code.h"
#include "stream/console.h"
#include "stream/file_io.h"
#include "tamrix_cc/cli.h"

namespace tamrix::cc {

struct Context {
  Context(FileSystem& file_system, Console& message_console)
      : files(file_system), console(message_console), messages(message_console) {}
  FileSystem& files;
  Console& console;
  Messages messages;
};

// The whole of `name` ("-": standard input); nullopt, reported, when it cannot be read.
std::optional<std::string> read_whole_input(Context& context, const std::string& name);
// Writes `bytes` as `name` ("-": standard output). False, reported, when it failed.
bool write_output(Context& context, const std::string& name, std::string_view bytes);
// True, reported, when `output` names one of `inputs` (however spelt).
bool output_is_an_input(Context& context, const std::string& output,
                        const std::vector<std::string>& inputs);

// Caption source files: a 4-byte header (written FF FF FF FF, ignored when
// read), then the pairs big-endian; an odd last byte is dropped.
std::string caption_source_file(const std::vector<uint16_t>& pairs);
std::vector<uint16_t> caption_source_pairs(std::string_view file);

enum class InputKind {
  kElementaryStream,  // starts 00 00 01 but not with a pack header
  kProgramStream,     // a VOB or mplex output
  kDvdFolder,         // a VIDEO_TS folder, or a folder holding one
  kTransportStream,
  kOther,  // for to-*: a caption source file
};

// An input opened and told apart; for a folder, one title set's VOBs.
struct Input {
  std::string name;
  InputKind kind = InputKind::kOther;
  std::unique_ptr<InputFile> file;  // from the first byte on
  DvdFolder folder;                 // kDvdFolder only
  int title_set = 0;                // kDvdFolder: the number of the title set opened
};

// Opens `name` ("-": standard input). `title_set` picks a folder's title set
// (0: its first) and must be 0 for any other input. Nullopt, reported, when
// it cannot be opened.
std::optional<Input> open_input(Context& context, const std::string& name, int title_set);
// The message and exit status for a transport stream given as a video.
int refuse_transport_stream(Context& context, const std::string& name);
// Reads the rest of the input into memory; nullopt, reported, on a read error.
std::optional<std::string> read_rest(Context& context, Input& input);
// True for the kinds scan_video takes.
bool is_video(InputKind kind);
// The files an opened input reads: its name, or a folder's title VOBs.
std::vector<std::string> files_read(const Input& input);

// Puts the pairs of a video's GOPs on frames: pair j of a GOP on its first
// displayed frame + j. A record longer than its GOP's frames, or records
// ahead of the first GOP header, would put two pairs on one frame: the later
// ones move behind, so nothing is lost and frames keep increasing.
class FramePlacer {
 public:
  // The frame of pair `j` of `gop`; call for every pair in stream order.
  uint64_t place(const GopCaptions& gop, size_t j);
  uint64_t moved() const { return moved_; }          // pairs shown later than their place
  uint64_t most_late() const { return most_late_; }  // by this many frames at the most
  uint64_t next_frame() const { return next_frame_; }

 private:
  uint64_t next_frame_ = 0;
  uint64_t moved_ = 0;
  uint64_t most_late_ = 0;
};

// Runs the caption extract pass over a video input. False, reported, when a
// read error cut the scan short; demultiplexing trouble is warned about.
bool scan_video(Context& context, Input& input, const GopCaptionsSink& on_gop,
                ExtractTotals& totals);

// The time code of the first GOP header of a video input.
enum class TimeCodeStatus { kFound, kNoGopHeader, kInvalid, kReadError };
struct FirstTimeCode {
  TimeCodeStatus status = TimeCodeStatus::kNoGopHeader;
  GopTimeCode time_code;
};
FirstTimeCode first_gop_time_code(Context& context, Input& input);

}  // namespace tamrix::cc
