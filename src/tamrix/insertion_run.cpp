#include "tamrix/insertion_run.h"

#include "captions/analysis_file.h"
#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
#include "tamrix/messages.h"

namespace tamrix {
namespace {

int mux_status(const MuxResult& result) {
  return result.status.ok() && !result.layouts_failed ? kExitSuccess : kExitFailure;
}

// The mux over layouts known before it starts, with its heading and words.
int mux_with(RunContext& run, GopLayouts& layouts, const MuxFiles& names) {
  BitReader reader(run.files);
  print_muxing_heading(run.console);
  MuxResult result = mux_captions(reader, layouts, run.files, names);
  print_mux_result(run.console, result, names.video);
  return mux_status(result);
}

// The two passes at once, on one thread: the count runs on a second reader
// of the same file just ahead of the copy (a GOP's record waits until the
// count has passed the next GOP start code), so each byte comes from the
// disk once. The mux's words wait until the count has ended, so the console
// reads as if the passes had run one after the other; a count that fails
// leaves no output and only its own message.
int count_while_muxing(RunContext& run, const MuxFiles& names) {
  BitReader count_reader(run.files);
  FrameCounter counter(count_reader);
  if (PassStatus opened = counter.open(names.video); !opened.ok()) {
    print_failure(run.console, opened);
    return kExitFailure;
  }
  CountAheadLayouts layouts(counter);
  BitReader reader(run.files);
  MuxResult result = mux_captions(reader, layouts, run.files, names);
  if (PassStatus counted = counter.finish(); !counted.ok()) {
    print_failure(run.console, counted);
    return kExitFailure;
  }
  print_second_pass_heading(run.console);
  print_muxing_heading(run.console);
  print_mux_result(run.console, result, names.video);
  return mux_status(result);
}

}  // namespace

int run_insertion(RunContext& run, const std::string& video_name, const std::string& caption_name,
                  const std::string& output_name, const std::optional<std::string>& analysis_name) {
  const MuxFiles names{video_name, caption_name, output_name};
  if (analysis_name) {
    print_taking_analysis(run.console, *analysis_name);
    AnalysisRead analysis = read_analysis(run.files, *analysis_name);
    if (analysis.status.fault() == Fault::kCannotOpen) {
      print_analysis_unopenable(run.console, *analysis_name);
    } else if (!analysis.status.ok()) {
      print_failure(run.console, PassStatus(FileRole::kAnalysis, analysis.status));
      return kExitFailure;
    }
    if (analysis.attributes.last_gop != -1) {
      AnalysedLayouts layouts(analysis.attributes);
      return mux_with(run, layouts, names);
    }
    print_no_usable_analysis(run.console, *analysis_name);
  }
  print_first_pass_heading(run.console);
  // Overlapping needs an input that two readers can read at once, and an
  // output under a temporary name, which a count that fails after all
  // removes without a trace; otherwise the passes run in turn.
  if (run.files.is_regular_file(video_name) && run.files.writes_under_temporary_name(output_name)) {
    return count_while_muxing(run, names);
  }
  FrameCounts counts;
  {
    BitReader count_reader(run.files);
    counts = count_frames(count_reader, video_name);
  }
  if (!counts.status.ok()) {
    print_failure(run.console, counts.status);
    return kExitFailure;
  }
  print_second_pass_heading(run.console);
  CountedLayouts layouts(counts.frames);
  return mux_with(run, layouts, names);
}

}  // namespace tamrix
