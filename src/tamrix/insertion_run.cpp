#include "tamrix/insertion_run.h"

#include "captions/analysis_file.h"
#include "captions/background_frame_count.h"
#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
#include "tamrix/command_line.h"

namespace tamrix {
namespace {

void print_second_pass_heading(Console& console) {
  console.write_out("Second pass: ");
  console.print("Muxing...");
}

// The two passes at once: the count on its own thread, the mux waiting for
// each GOP's entry, its messages held until the count has ended. Messages,
// files and exit status are those of the passes run one after the other.
int count_while_muxing(RunContext& run, const std::string& video_name,
                       const std::string& caption_name, const std::string& output_name) {
  HeldConsole mux_console(run.console);
  BackgroundFrameCount count(run.files, run.console, [&] {
    print_second_pass_heading(run.console);
    mux_console.release();
  });
  count.start(video_name);
  run.tables.gop_index = -1;
  BitReader reader(run.files, mux_console);
  OutputWriter writer;
  bool muxed = mux_captions(reader, writer, run.tables, run.files, mux_console, video_name,
                            caption_name, output_name, /*use_analysis=*/false, &count);
  bool counted = count.wait_for_all(run.tables);
  return muxed && counted ? kExitSuccess : kExitFailure;
}

}  // namespace

int run_insertion(RunContext& run, const std::string& video_name, const std::string& caption_name,
                  const std::string& output_name, const std::string& analysis_name) {
  bool use_analysis = false;
  if (is_set(analysis_name)) {
    use_analysis = true;
    run.console.print("Analyzing " + analysis_name + ".");
    if (!read_analysis(run.tables, run.files, run.console, analysis_name)) return kExitFailure;
    if (run.tables.gop_index == -1) {
      run.console.print("Unable to get CC GOP analysis from " + analysis_name + ".");
      run.console.print("Resorting to frame GOP analysis");
      use_analysis = false;
    }
  }
  if (!use_analysis) {
    run.console.print("First pass: Count frames in each GOP...");
    // Overlapping needs an input that two readers can read at once, and an
    // output under a temporary name, which a count that fails after all
    // removes without a trace; otherwise the passes run in turn.
    if (run.files.is_regular_file(video_name) &&
        run.files.writes_under_temporary_name(output_name)) {
      return count_while_muxing(run, video_name, caption_name, output_name);
    }
    if (!count_frames(run.reader, run.tables, run.console, video_name)) return kExitFailure;
    run.console.write_out("Second pass: ");
  }
  run.tables.gop_index = -1;
  run.writer.reset(nullptr);
  run.console.print("Muxing...");
  if (!mux_captions(run.reader, run.writer, run.tables, run.files, run.console, video_name,
                    caption_name, output_name, use_analysis)) {
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace tamrix
