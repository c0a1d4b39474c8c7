/*
 * Runs one insertion from its file names to an exit status: the per-GOP tables are filled from an
 * analysis file or by a frame count over the video, and the mux pass then works from them.
 */
#include "driver/insertion_run.h"

#include "captions/analysis_file.h"
#include "captions/frame_count_pass.h"
#include "captions/mux_pass.h"
#include "driver/command_line.h"

namespace tamrix {

int run_insertion(RunContext& run, const std::string& video_name, const std::string& caption_name,
                  const std::string& output_name, const std::string& analysis_name) {
  bool use_analysis = false;
  if (is_set(analysis_name)) {
    use_analysis = true;
    run.console.print("Analyzing " + analysis_name + ".");
    if (!read_analysis(run.tables, run.files, run.console, analysis_name)) return kExitFailure;
    // An index still at -1 means that the analysis gave no GOP, so the run counts frames instead
    // of failing.
    if (run.tables.gop_index == -1) {
      run.console.print("Unable to get CC GOP analysis from " + analysis_name + ".");
      run.console.print("Resorting to frame GOP analysis");
      use_analysis = false;
    }
  }
  if (!use_analysis) {
    run.console.print("First pass: Count frames in each GOP...");
    if (!count_frames(run.reader, run.tables, run.console, video_name)) return kExitFailure;
    run.console.write_out("Second pass: ");
  }
  // The mux numbers the GOPs itself, so it must start again from before the first.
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
