// from-scc, from-srt, from-vtt: caption and subtitle files to caption source
// files. Readers' errors stop the command before anything is written; their
// warnings and the encoder's are printed and the output is made.
#include <algorithm>
#include <string>
#include <vector>

#include "caption_files/scc.h"
#include "caption_files/srt.h"
#include "caption_files/timecode.h"
#include "caption_files/webvtt.h"
#include "line21/encoder.h"
#include "tamrix_cc/commands.h"

namespace tamrix::cc {
namespace {

// from-scc calls this twice, for the reader's warnings and then for the placement's, so the two
// groups print one after the other. from_subtitles merges by line instead.
void print_warnings(Context& context, const std::string& shown,
                    const std::vector<TextIssue>& warnings) {
  for (const TextIssue& issue : warnings) context.messages.warning(shown, issue.line, issue.text);
}

// The frame of the video's first frame: from --start, from --start-from's
// first GOP header, or 0. Sets `status` and returns nullopt when it fails.
std::optional<int64_t> start_frame(const Invocation& invocation, Context& context, int& status) {
  // --start wins without a look at --start-from; run_from_scc has already refused the two
  // together.
  if (invocation.has("--start")) {
    const std::string label = invocation.value("--start");
    TimecodeParse parse = parse_timecode(label);
    if (!parse.ok) {
      status = context.messages.usage_error(invocation.command,
                                            "--start " + label + " is no timecode: " + parse.error);
      return std::nullopt;
    }
    // Drop-frame counting leaves out the labels ;00 and ;01 at the start of each minute not
    // divisible by ten, so 00:01:00;00 names no frame. Such a label is accepted, and the warning
    // shows the label of the frame used in its place.
    if (parse.skipped_label) {
      context.messages.warning("", "--start " + label + " names a skipped drop-frame label; " +
                                       format_timecode(parse.frame, true) + " is taken");
    }
    return parse.frame;
  }
  if (!invocation.has("--start-from")) return int64_t{0};
  // Set ahead for all the failing returns below. On success it stays at this value too, so the
  // caller may look at `status` only when no frame comes back.
  status = kExitBadInput;
  const std::string video = invocation.value("--start-from");
  const std::string shown = shown_input(video);
  // Title set 0 means none was asked for: a DVD folder then gives its first one.
  std::optional<Input> input = open_input(context, video, 0);
  if (!input) return std::nullopt;
  // Tested before is_video, which is false for a transport stream as well and would lead to the
  // less helpful message.
  if (input->kind == InputKind::kTransportStream) {
    refuse_transport_stream(context, video);
    return std::nullopt;
  }
  if (!is_video(input->kind)) {
    context.messages.error(shown, "not an MPEG video stream");
    return std::nullopt;
  }
  // This moves the file out of `input`, so nothing more can be read from it afterwards.
  FirstTimeCode first = first_gop_time_code(context, *input);
  switch (first.status) {
    case TimeCodeStatus::kFound:
      break;
    case TimeCodeStatus::kNoGopHeader:
      context.messages.error(shown, "no GOP header, so no time code; give the start with --start");
      return std::nullopt;
    case TimeCodeStatus::kInvalid:
      context.messages.error(shown, "the first GOP header holds no valid time code");
      return std::nullopt;
    case TimeCodeStatus::kReadError:
      context.messages.error(shown, "read error");
      return std::nullopt;
  }
  // The time code goes through the same label parser as --start, so both sources follow the same
  // rules for valid and skipped labels.
  const std::string label = gop_time_code_label(first.time_code);
  TimecodeParse parse = parse_timecode(label);
  if (!parse.ok) {
    context.messages.error(
        shown,
        "the time code " + label + " of the first GOP is none of 30000/1001 video: " + parse.error);
    return std::nullopt;
  }
  if (parse.skipped_label) {
    context.messages.warning(shown, "the first GOP's time code " + label +
                                        " is a skipped drop-frame label; " +
                                        format_timecode(parse.frame, true) + " is taken");
  }
  return parse.frame;
}

// The common body of from-srt and from-vtt, which differ only in the reader passed as `read`. The
// steps run from the overwrite check through reading, parsing, reporting and encoding to a single
// write at the end, so an earlier failure leaves the output untouched.
int from_subtitles(const Invocation& invocation, Context& context,
                   SubtitleReadResult (*read)(std::string_view)) {
  const std::string& name = invocation.operands[0];
  const std::string& output = invocation.operands[1];
  const std::string shown = shown_input(name);
  if (output_is_an_input(context, output, {name})) return kExitUsage;
  std::optional<std::string> text = read_whole_input(context, name);
  if (!text) return kExitBadInput;
  SubtitleReadResult result = read(*text);

  // Points into `result`, which must stay alive and unchanged while the issues are in use.
  struct Issue {
    int line;
    bool error;
    const std::string* text;
  };
  std::vector<Issue> issues;
  for (const TextIssue& e : result.errors) issues.push_back({e.line, true, &e.text});
  for (const TextIssue& w : result.warnings) issues.push_back({w.line, false, &w.text});
  std::stable_sort(issues.begin(), issues.end(),
                   [](const Issue& a, const Issue& b) { return a.line < b.line; });
  for (const Issue& issue : issues) {
    if (issue.error) {
      context.messages.error(shown, issue.line, *issue.text);
    } else {
      context.messages.warning(shown, issue.line, *issue.text);
    }
  }
  // Checked only after the loop, so the user sees every issue of the file in one run.
  if (!result.errors.empty()) return kExitBadInput;
  // Only a warning: the output is still written and the exit status depends on that write.
  if (result.cues.empty()) context.messages.warning(shown, "no cue in it, so no caption");

  // std::stoi throws on text that is no number, so this relies on the option values having been
  // checked before the command is called.
  const int channel = std::stoi(invocation.value("--channel", "1"));
  EncodedCaptions captions = encode_pop_on(result.cues, channel);
  for (const EncoderWarning& warning : captions.warnings) {
    context.messages.warning(shown, warning.source_line, warning.text);
  }
  return write_output(context, output, caption_source_file(captions.pairs)) ? kExitSuccess
                                                                            : kExitBadInput;
}

}  // namespace

int run_from_scc(const Invocation& invocation, Context& context) {
  const std::string& name = invocation.operands[0];
  const std::string& output = invocation.operands[1];
  const std::string shown = shown_input(name);
  // Without this check start_frame would take --start and silently ignore the video.
  if (invocation.has("--start") && invocation.has("--start-from")) {
    return context.messages.usage_error(invocation.command,
                                        "--start and --start-from exclude each other");
  }
  // Standard input can be read only once: start_frame would consume it as video before the
  // captions are read.
  if (name == kStandardStream && invocation.value("--start-from") == kStandardStream) {
    return context.messages.usage_error(invocation.command,
                                        "standard input cannot be both CAPTIONS.scc and VIDEO");
  }
  std::vector<std::string> inputs = {name};
  // The video counts as an input too, so the output cannot overwrite it.
  if (invocation.has("--start-from")) inputs.push_back(invocation.value("--start-from"));
  if (output_is_an_input(context, output, inputs)) return kExitUsage;
  int status = kExitSuccess;
  // Settled before the captions are read, so a bad start stops the command without touching them.
  std::optional<int64_t> start = start_frame(invocation, context, status);
  if (!start) return status;

  std::optional<std::string> text = read_whole_input(context, name);
  if (!text) return kExitBadInput;
  SccReadResult read = read_scc(*text);
  // Printed before the test of read.ok, so the warnings also show when the reader gave up with an
  // error.
  print_warnings(context, shown, read.warnings);
  if (!read.ok) {
    context.messages.error(shown, read.error.line, read.error.text);
    return kExitBadInput;
  }
  SccPlacement placement = place_scc(read.lines, *start);
  print_warnings(context, shown, placement.warnings);
  return write_output(context, output, caption_source_file(placement.pairs)) ? kExitSuccess
                                                                             : kExitBadInput;
}

int run_from_srt(const Invocation& invocation, Context& context) {
  return from_subtitles(invocation, context, read_srt);
}

int run_from_vtt(const Invocation& invocation, Context& context) {
  return from_subtitles(invocation, context, read_webvtt);
}

}  // namespace tamrix::cc
