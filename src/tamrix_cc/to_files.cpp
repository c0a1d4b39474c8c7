// to-scc, to-srt, to-vtt: the caption pairs of a caption source file or of a
// captioned video, on frames, out as SCC words or as decoded subtitles. A
// video is scanned GOP by GOP; only the frame-indexed pairs of one field (for
// SCC) or the decoder's cues are held.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "caption_files/scc.h"
#include "caption_files/srt.h"
#include "caption_files/timecode.h"
#include "caption_files/webvtt.h"
#include "line21/decoder.h"
#include "captions/record_layout.h"
#include "tamrix_cc/commands.h"

namespace tamrix::cc {
namespace {

using FramePairSink = std::function<void(uint64_t frame, uint16_t pair)>;

// Hands the pairs of one field of IN to `on_pair` in frame order and sets
// `end_frame` to the frame after the input's last. A caption source file has
// one field: `field` does not matter for it. Returns the exit status.
int read_field(const Invocation& invocation, Context& context, CaptionField field,
               const FramePairSink& on_pair, uint64_t& end_frame) {
  const std::string& name = invocation.operands[0];
  const std::string& output = invocation.operands[1];
  const std::string shown = shown_input(name);
  if (output_is_an_input(context, output, {name})) return kExitUsage;
  std::optional<Input> input = open_input(context, name, title_option(invocation));
  if (!input) return kExitBadInput;
  if (input->kind == InputKind::kTransportStream) return refuse_transport_stream(context, name);

  if (!is_video(input->kind)) {
    std::optional<std::string> bytes = read_rest(context, *input);
    if (!bytes) return kExitBadInput;
    std::vector<uint16_t> pairs = caption_source_pairs(*bytes);
    for (size_t k = 0; k < pairs.size(); ++k) on_pair(k, pairs[k]);
    end_frame = pairs.size();
    return kExitSuccess;
  }

  if (output_is_an_input(context, output, files_read(*input))) return kExitUsage;
  FramePlacer placer;
  uint64_t records = 0;
  auto on_gop = [&](const GopCaptions& gop) {
    records += gop.dvd_records + gop.a53_records;
    const std::vector<uint16_t>& pairs = field == CaptionField::kField1 ? gop.field1 : gop.field2;
    for (size_t j = 0; j < pairs.size(); ++j) on_pair(placer.place(gop, j), pairs[j]);
  };
  ExtractTotals totals;
  if (!scan_video(context, *input, on_gop, totals)) return kExitBadInput;
  if (records == 0) context.messages.warning(shown, "no caption record in it");
  if (placer.moved() > 0) {
    context.messages.warning(shown, std::to_string(placer.moved()) +
                                        " caption pairs stand beyond the frames of their GOP "
                                        "(or ahead of the first GOP header): shown up to " +
                                        std::to_string(placer.most_late()) + " frames late");
  }
  totals.frames = std::max(totals.frames, placer.next_frame());
  end_frame = totals.frames;
  return kExitSuccess;
}

int to_subtitles(const Invocation& invocation, Context& context,
                 std::string (*write)(const std::vector<Cue>&)) {
  const int channel = std::stoi(invocation.value("--channel", "1"));
  const CaptionField field = channel <= 2 ? CaptionField::kField1 : CaptionField::kField2;
  const int data_channel = (channel - 1) % 2 + 1;
  Line21Decoder decoder(data_channel);
  std::vector<Cue> cues;
  uint64_t last_frame = 0;
  auto on_pair = [&](uint64_t frame, uint16_t pair) {
    decoder.push(static_cast<int64_t>(frame), pair);
    last_frame = frame;
  };
  uint64_t end_frame = 0;
  int status = read_field(invocation, context, field, on_pair, end_frame);
  if (status != kExitSuccess) return status;
  decoder.finish(static_cast<int64_t>(std::max(end_frame, last_frame + 1)));
  cues = decoder.take_cues();
  if (cues.empty()) {
    context.messages.warning(shown_input(invocation.operands[0]),
                             "no caption on CC" + std::to_string(channel));
  }
  return write_output(context, invocation.operands[1], write(cues)) ? kExitSuccess : kExitBadInput;
}

}  // namespace

int run_to_scc(const Invocation& invocation, Context& context) {
  int64_t start = 0;
  bool drop_frame = !invocation.has("--ndf");
  if (invocation.has("--start")) {
    const std::string label = invocation.value("--start");
    TimecodeParse parse = parse_timecode(label);
    if (!parse.ok) {
      return context.messages.usage_error(invocation.command,
                                          "--start " + label + " is no timecode: " + parse.error);
    }
    start = parse.frame;
    // A non-drop start asks for non-drop labels.
    if (!parse.drop_frame) drop_frame = false;
  }
  std::vector<uint16_t> pairs;
  auto on_pair = [&](uint64_t frame, uint16_t pair) {
    if (frame >= pairs.size()) pairs.resize(frame + 1, kNullPair);
    pairs[frame] = pair;
  };
  uint64_t end_frame = 0;
  int status = read_field(invocation, context, CaptionField::kField1, on_pair, end_frame);
  if (status != kExitSuccess) return status;
  return write_output(context, invocation.operands[1], write_scc(pairs, start, drop_frame))
             ? kExitSuccess
             : kExitBadInput;
}

int run_to_srt(const Invocation& invocation, Context& context) {
  return to_subtitles(invocation, context, write_srt);
}

int run_to_vtt(const Invocation& invocation, Context& context) {
  return to_subtitles(invocation, context, write_webvtt);
}

}  // namespace tamrix::cc
