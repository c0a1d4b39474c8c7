/*
 * Opens the commands' inputs and outputs, tells what kind of input a name stands for and runs the
 * video scans. open_input turns a name into an Input: a folder becomes the program stream of one
 * title set, while anything else is judged by its first bytes, which PrefixedInput then replays so
 * that later readers start at the beginning. read_rest reads the Input's file in place, but
 * scan_video and first_gop_time_code move it into a VideoReader, so an Input can be scanned only
 * once. For program streams and DVD folders a demultiplexer sits between the file and the bit
 * reader, and its damage counts are reported after the scan. Most failures are printed where they
 * occur and reach the caller as an empty optional or false; first_gop_time_code hands back a
 * status for its caller to word.
 */
#include "tamrix_cc/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "mpeg/container.h"
#include "mpeg/program_stream.h"
#include "stream/bit_reader.h"
#include "stream/buffer_sizes.h"
#include "stream/buffered_output_file.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix::cc {
namespace {

constexpr int kStandardInputFd = 0;
constexpr int kStandardOutputFd = 1;
constexpr size_t kTextReadSize = 1u << 16;
constexpr uint8_t kWrittenHeaderByte = 0xFF;  // tamrix-cc writes the header FF FF FF FF
constexpr uint16_t kLowByteMask = 0xFF;
constexpr int kStartCodeBits = 24;
constexpr int kCodeByteBits = 8;

// Reads from a descriptor it does not own: nothing here closes it.
class DescriptorInput final : public InputFile {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    for (;;) {
      // A signal can interrupt the call before any byte arrives, and then it is simply repeated. A
      // short count is passed on as it is, 0 means the end and -1 an error.
      ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
};

// Standard output takes the whole output in one go at the end of a run, so
// nothing goes out of a run that fails.
class DescriptorOutput final : public BufferedOutputFile {
 public:
  explicit DescriptorOutput(int fd) : BufferedOutputFile(kBlockSize), fd_(fd) {}

 private:
  bool write_out(const uint8_t* data, size_t n) override {
    size_t done = 0;
    while (done < n) {
      // A pipe may take only part of the data. With 10000 bytes to write and 4096 taken, the next
      // round offers the 5904 bytes from offset 4096. A result of 0 counts as failure, since
      // repeating it could loop for ever.
      ssize_t put = ::write(fd_, data + done, n - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }
  bool finish(bool written) override { return written; }

  int fd_;
};

// The first bytes, read to tell the input's kind, then the rest of the file.
class PrefixedInput final : public InputFile {
 public:
  PrefixedInput(std::vector<uint8_t> head, std::unique_ptr<InputFile> rest)
      : head_(std::move(head)), rest_(std::move(rest)) {}
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    // A read never spans the seam between the two sources. With 4 bytes left in the head and n =
    // 10 it returns 4, and the next call goes to the rest. Callers must therefore accept short
    // reads and take only 0 as the end.
    if (pos_ < head_.size()) {
      size_t take = std::min(n, head_.size() - pos_);
      std::memcpy(buffer, head_.data() + pos_, take);
      pos_ += take;
      return static_cast<ptrdiff_t>(take);
    }
    return rest_->read(buffer, n);
  }

 private:
  std::vector<uint8_t> head_;
  size_t pos_ = 0;
  std::unique_ptr<InputFile> rest_;
};

// Hands the bit reader the one file it is to read, whatever name it asks for.
class HandOverFiles final : public FileSystem {
 public:
  explicit HandOverFiles(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}
  // Works once: the move leaves file_ null, so a second call returns null.
  std::unique_ptr<InputFile> open_for_reading(const std::string&) override {
    return std::move(file_);
  }
  std::unique_ptr<OutputFile> open_for_writing(const std::string&) override { return nullptr; }
  bool same_file(const std::string&, const std::string&) override { return false; }

 private:
  std::unique_ptr<InputFile> file_;
};

bool is_folder(const std::string& name) {
  std::error_code error;
  // The error_code form does not throw. A name that cannot be examined counts as no folder and
  // goes on to the normal open, which reports the reason.
  return std::filesystem::is_directory(name, error);
}

// Why `name` did not open, as well as can be told after the fact.
std::string open_failure(const std::string& name, int error) {
  // Asked again here because read_whole_input opens names without the folder test that open_input
  // makes.
  if (is_folder(name)) return "a folder, not a file";
  if (error != 0) return std::string("cannot open: ") + std::strerror(error);
  return "cannot open";
}

std::unique_ptr<InputFile> open_named(Context& context, const std::string& name) {
  if (name == kStandardStream) return std::make_unique<DescriptorInput>(kStandardInputFd);
  // Cleared so that a value left by some earlier call is not reported as the reason; open_failure
  // takes 0 as "no reason known".
  errno = 0;
  std::unique_ptr<InputFile> file = context.files.open_for_reading(name);
  if (!file) context.messages.error(shown_input(name), open_failure(name, errno));
  return file;
}

std::string two_digit(int value) {
  // 7 gives "07" and 12 gives "12", as VOB names are written. Of a larger number only the last two
  // digits remain.
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// The numbers in folder order, as in "1, 2, 5", for the message that a title set does not exist.
std::string title_numbers(const DvdFolder& folder) {
  std::string text;
  for (const TitleSet& set : folder.title_sets) {
    if (!text.empty()) text += ", ";
    text += std::to_string(set.number);
  }
  return text;
}

std::optional<Input> open_folder(Context& context, const std::string& name, int title_set) {
  Input input;
  input.name = name;
  input.kind = InputKind::kDvdFolder;
  input.folder = read_dvd_folder(name, context.files);
  const std::string shown = shown_input(name);
  // The test for an empty list also protects front() below, which needs at least one title set.
  if (input.folder.status != DvdStatus::kOk || input.folder.title_sets.empty()) {
    context.messages.error(shown, "a folder without DVD title sets (no VTS_nn_0.IFO in it)");
    return std::nullopt;
  }
  // 0 stands for no --title, and the folder's first title set is taken. The choice is stored in
  // the Input because files_read looks it up again later.
  input.title_set = title_set != 0 ? title_set : input.folder.title_sets.front().number;
  OpenedTitleSet opened = open_title_set(input.folder, input.title_set, context.files);
  const std::string set_name = "VTS_" + two_digit(input.title_set);
  switch (opened.status) {
    case DvdStatus::kOk:
      break;
    case DvdStatus::kNoSuchTitleSet:
      context.messages.error(shown, "no title set " + std::to_string(input.title_set) +
                                        "; its title sets are " + title_numbers(input.folder));
      return std::nullopt;
    case DvdStatus::kCannotOpenVob:
      context.messages.error(shown_input(opened.failed_path), "cannot open");
      return std::nullopt;
    default:
      context.messages.error(shown, "title set " + std::to_string(input.title_set) +
                                        " has no title VOB (" + set_name + "_1.VOB)");
      return std::nullopt;
  }
  // A gap in the VOB parts is no failure: the parts before it are still read, and the warning
  // names the missing one.
  if (opened.title_set.missing_part != 0) {
    context.messages.warning(shown, "title set " + std::to_string(input.title_set) + " lacks " +
                                        set_name + "_" +
                                        std::to_string(opened.title_set.missing_part) +
                                        ".VOB; the parts after it are left out");
  }
  input.file = std::move(opened.program_stream);
  return input;
}

InputKind kind_of(const uint8_t* head, size_t size) {
  // The first three bytes, joined high byte first, are compared as one number: 00 00 01 gives
  // 0x000001. The size test comes first so that a tiny input is not read past its end.
  bool start_code = size >= 3 && static_cast<uint32_t>(head[0] << 16 | head[1] << 8 |
                                                       head[2]) == kStartCodePrefix;
  // A stream may begin with zero bytes of stuffing ahead of its sequence
  // header; a caption source file's header never looks like that.
  size_t zeros = 0;
  while (zeros < size && head[zeros] == 0) ++zeros;
  constexpr uint8_t kSequenceHeaderCode = 0xB3;
  // For 00 00 00 00 01 B3, zeros is 4, head[4] is 1 and head[5] is B3, so this is video. At least
  // two zeros are needed because they belong to the start code itself. The size test covers
  // head[zeros + 1] and also turns down a head of nothing but zeros.
  if (zeros >= 2 && zeros + 1 < size && head[zeros] == 1 && head[zeros + 1] == kSequenceHeaderCode) {
    start_code = true;
  }
  // A recognised container wins over the start code test. The elementary answer alone does not
  // prove video, so there start_code decides between video and kOther.
  switch (detect_container(head, size)) {
    case Container::kProgramStream:
      return InputKind::kProgramStream;
    case Container::kTransportStream:
      return InputKind::kTransportStream;
    case Container::kElementaryStream:
      break;
  }
  return start_code ? InputKind::kElementaryStream : InputKind::kOther;
}

// A bit reader over a video input: the input itself, or the video of its packets.
class VideoReader {
 public:
  // Takes the file out of `input`, whose `file` is null from here on; its name, kind and folder
  // stay usable.
  explicit VideoReader(Input& input) {
    std::unique_ptr<InputFile> file = std::move(input.file);
    if (input.kind == InputKind::kProgramStream || input.kind == InputKind::kDvdFolder) {
      std::unique_ptr<ProgramStreamVideo> video = demux_first_video_stream(std::move(file));
      // A plain pointer, because ownership moves on through files_ to the bit reader when it opens
      // its input. It is needed after the scan for the damage counts, so the demultiplexer must
      // still be alive then.
      demuxer_ = video.get();
      file = std::move(video);
    }
    files_ = std::make_unique<HandOverFiles>(std::move(file));
    reader_ = std::make_unique<BitReader>(*files_);
  }

  // kNothingToRead when the input yields no video byte, kReadError on a read error.
  Status open(const std::string& name) { return reader_->open_input(name); }
  BitReader& reader() { return *reader_; }
  // Call after the scan: the demultiplexer's warnings.
  void warn_about_packets(Context& context, const std::string& shown) const {
    // An elementary stream has no demultiplexer and so nothing to report.
    if (demuxer_ == nullptr) return;
    const DemuxDamage& damage = demuxer_->damage();
    if (damage.spots > 0) {
      context.messages.warning(shown, "skipped " + std::to_string(damage.skipped_bytes) +
                                          " bytes in " + std::to_string(damage.spots) +
                                          " places that fit no pack or packet");
    }
    if (demuxer_->scrambled_packets() > 0) {
      context.messages.warning(
          shown,
          std::to_string(demuxer_->scrambled_packets()) +
              " video packets are scrambled (an encrypted DVD); their captions cannot be read");
    }
  }
  bool has_demuxer() const { return demuxer_ != nullptr; }

 private:
  ProgramStreamVideo* demuxer_ = nullptr;
  // Declared before reader_ so that it is destroyed after it: the reader was built with a
  // reference to this object.
  std::unique_ptr<HandOverFiles> files_;
  std::unique_ptr<BitReader> reader_;
};

std::optional<std::string> read_to_end(Context& context, InputFile& file, const std::string& name) {
  std::string bytes;
  std::vector<uint8_t> buffer(kTextReadSize);
  for (;;) {
    // Short reads are fine here, since only 0 ends the loop. After an error the bytes gathered so
    // far are dropped, so a caller never takes part of a file for the whole.
    ptrdiff_t got = file.read(buffer.data(), buffer.size());
    if (got < 0) {
      context.messages.error(shown_input(name), "read error");
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(got));
  }
}

}  // namespace

// Reads the input as plain bytes without probing its kind; a failure has already been printed when
// nullopt comes back.
std::optional<std::string> read_whole_input(Context& context, const std::string& name) {
  std::unique_ptr<InputFile> file = open_named(context, name);
  if (!file) return std::nullopt;
  return read_to_end(context, *file, name);
}

bool write_output(Context& context, const std::string& name, std::string_view bytes) {
  std::unique_ptr<OutputFile> file;
  if (name == kStandardStream) {
    file = std::make_unique<DescriptorOutput>(kStandardOutputFd);
  } else {
    // Cleared for the same reason as in open_named, so that only this open can supply the reason.
    errno = 0;
    file = context.files.open_for_writing(name);
    if (!file) {
      // Saved at once, because building the message strings could change errno.
      const int error = errno;
      context.messages.error(shown_output(name),
                             error != 0 ? std::string("cannot create: ") + std::strerror(error)
                                        : std::string("cannot create"));
      return false;
    }
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // commit is reached only when every byte was accepted. After a failed write the file object is
  // destroyed without a commit.
  if (!write_fully(*file, data, bytes.size()) || !file->commit()) {
    context.messages.error(shown_output(name), "write failed");
    return false;
  }
  return true;
}

bool output_is_an_input(Context& context, const std::string& output,
                        const std::vector<std::string>& inputs) {
  // "-" is a stream and not a path, so there is no file to compare; standard input is passed over
  // in the loop for the same reason.
  if (output == kStandardStream) return false;
  for (const std::string& input : inputs) {
    if (input != kStandardStream && context.files.same_file(output, input)) {
      context.messages.error(shown_output(output), "the output is one of the input files");
      return true;
    }
  }
  return false;
}

// The header is kCaptionHeaderSize bytes of FF, and each pair follows high byte first: 0x9420
// becomes 94 20. An empty list gives a file of the header alone.
std::string caption_source_file(const std::vector<uint16_t>& pairs) {
  std::string file(kCaptionHeaderSize, static_cast<char>(kWrittenHeaderByte));
  file.reserve(kCaptionHeaderSize + pairs.size() * kCaptionPairSize);
  for (uint16_t pair : pairs) {
    file += static_cast<char>(pair >> 8);
    file += static_cast<char>(pair & kLowByteMask);
  }
  return file;
}

std::vector<uint16_t> caption_source_pairs(std::string_view file) {
  std::vector<uint16_t> pairs;
  // Besides giving no pairs for a file without any, this keeps the unsigned subtraction below from
  // wrapping round to a huge size.
  if (file.size() <= kCaptionHeaderSize) return pairs;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  pairs.reserve((file.size() - kCaptionHeaderSize) / kCaptionPairSize);
  // The inverse of caption_source_file, with the header skipped and not compared. The bound needs
  // a whole pair, so a single byte left at the end is dropped: five bytes after the header give
  // two pairs.
  for (size_t at = kCaptionHeaderSize; at + kCaptionPairSize <= file.size();
       at += kCaptionPairSize) {
    pairs.push_back(static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]));
  }
  return pairs;
}

std::optional<Input> open_input(Context& context, const std::string& name, int title_set) {
  // "-" is excluded first, so it means standard input even where a folder of that name exists.
  if (name != kStandardStream && is_folder(name)) return open_folder(context, name, title_set);
  if (title_set != 0) {
    context.messages.warning(shown_input(name), "--title is for VIDEO_TS folders; left unused");
  }
  std::unique_ptr<InputFile> file = open_named(context, name);
  if (!file) return std::nullopt;
  std::vector<uint8_t> head(kContainerProbeSize);
  // Uses read_fully because one read from a pipe may bring only a few bytes, too few to judge the
  // kind by.
  ptrdiff_t got = read_fully(*file, head.data(), head.size());
  if (got < 0) {
    context.messages.error(shown_input(name), "read error");
    return std::nullopt;
  }
  // Cuts off the unread part of the buffer, whose zero bytes would otherwise be probed and then
  // replayed as if they were input.
  head.resize(static_cast<size_t>(got));
  Input input;
  input.name = name;
  // Must come before the next line, which moves the head away.
  input.kind = kind_of(head.data(), head.size());
  input.file = std::make_unique<PrefixedInput>(std::move(head), std::move(file));
  return input;
}

int refuse_transport_stream(Context& context, const std::string& name) {
  context.messages.error(shown_input(name),
                         "an MPEG transport stream; extract the video first: ffmpeg -i " + name +
                             " -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v");
  // Always the bad-input status, so that a command can return this call directly.
  return kExitBadInput;
}

// Starts wherever the file stands, which right after open_input is its first byte. It must not
// follow a scan, since a scan leaves input.file null.
std::optional<std::string> read_rest(Context& context, Input& input) {
  return read_to_end(context, *input.file, input.name);
}

bool is_video(InputKind kind) {
  return kind == InputKind::kElementaryStream || kind == InputKind::kProgramStream ||
         kind == InputKind::kDvdFolder;
}

std::vector<std::string> files_read(const Input& input) {
  // For a DVD folder the files are the VOBs of the chosen title set, not the folder's own name.
  // Only the Input's description is used, so this also works once its file has been moved away.
  if (input.kind != InputKind::kDvdFolder) return {input.name};
  for (const TitleSet& set : input.folder.title_sets) {
    if (set.number == input.title_set) return set.vobs;
  }
  return {};
}

bool scan_video(Context& context, Input& input, const GopCaptionsSink& on_gop,
                ExtractTotals& totals) {
  const std::string shown = shown_input(input.name);
  VideoReader video(input);
  // Opening fails both on a read error and when there is nothing to read. With a demultiplexer the
  // second case means that no video came out of the packets; without one the file itself was
  // empty.
  if (Status opened = video.open(input.name); !opened.ok()) {
    if (opened.fault() == Fault::kReadError) {
      context.messages.error(shown, "read error");
    } else {
      context.messages.error(shown, video.has_demuxer() ? "holds no MPEG video stream" : "empty");
    }
    return false;
  }
  totals = extract_captions(video.reader(), on_gop);
  // Comes after the scan, when the counts are complete, and before the checks below, so that
  // damage is also reported for a scan that fails.
  video.warn_about_packets(context, shown);
  if (totals.failed) {
    context.messages.error(shown, "read error");
    return false;
  }
  // Both counts must be zero: a stream with a GOP header but no picture still passes.
  if (totals.pictures == 0 && totals.gops == 0) {
    context.messages.error(shown, "no MPEG-1/2 video picture in it");
    return false;
  }
  return true;
}

FirstTimeCode first_gop_time_code(Context& context, Input& input) {
  const std::string shown = shown_input(input.name);
  VideoReader video(input);
  FirstTimeCode result;
  if (Status opened = video.open(input.name); !opened.ok()) {
    // An input without any video byte counts as having no GOP header, so the caller can suggest
    // giving the start by hand.
    result.status = opened.fault() == Fault::kReadError ? TimeCodeStatus::kReadError
                                                        : TimeCodeStatus::kNoGopHeader;
    return result;
  }
  BitReader& reader = video.reader();
  while (reader.find_prefix(kStartCodePrefix, kStartCodeBits)) {
    // find_prefix has stopped behind 00 00 01, and the next byte completes the code: B8 gives the
    // GOP code 000001B8. Other codes are passed over until a GOP header, the end code or the end
    // of input.
    const uint32_t code = kStartCodeBase | reader.read_bits(kCodeByteBits);
    if (code == kEndCode) break;
    if (code != kGopStartCode) continue;
    uint8_t header[kGopTimeCodeBytes];
    const uint64_t past_end_before = reader.bytes_past_end();
    for (uint8_t& byte : header) byte = static_cast<uint8_t>(reader.read_bits(kCodeByteBits));
    // Bytes asked for beyond the end are counted by the reader, not refused. If two of the
    // header's bytes lay past the end, real is kGopTimeCodeBytes - 2, which tells the parser how
    // many came from the stream.
    const size_t real = kGopTimeCodeBytes - (reader.bytes_past_end() - past_end_before);
    std::optional<GopTimeCode> time_code = parse_gop_time_code(header, real);
    // The first GOP header settles the result either way; after an invalid one no later header is
    // tried.
    result.status = time_code ? TimeCodeStatus::kFound : TimeCodeStatus::kInvalid;
    if (time_code) result.time_code = *time_code;
    break;
  }
  // Checked last because a read error also ends the loop and would otherwise look like a missing
  // header; it overrides even a time code already found.
  if (reader.failed()) result.status = TimeCodeStatus::kReadError;
  video.warn_about_packets(context, shown);
  return result;
}

uint64_t FramePlacer::place(const GopCaptions& gop, size_t j) {
  // `j` counts from the GOP's first frame, or from frame 0 when gop.gop is negative.
  const uint64_t wanted = (gop.gop < 0 ? 0 : gop.first_frame) + j;
  // Keeps the frames handed out strictly rising. After frame 10, next_frame_ is 11: a second
  // request for 10 gets 11, adds one to moved_ and counts as 1 frame late. A later request for 20
  // gets 20, so gaps stay and lateness is made up there.
  const uint64_t frame = std::max(wanted, next_frame_);
  if (frame > wanted) {
    ++moved_;
    most_late_ = std::max(most_late_, frame - wanted);
  }
  next_frame_ = frame + 1;
  return frame;
}

}  // namespace tamrix::cc
