/*
 * Guards the video from being overwritten by its own analysis, then runs the caption pass over it
 * and turns the pass's status into an exit status.
 */
#include "tamrix/analysis_run.h"

#include "captions/analysis_pass.h"
#include "tamrix/messages.h"

namespace tamrix {

int run_analysis(RunContext& run, const std::string& video_name,
                 const std::string& analysis_name) {
  // Writing the analysis over the stream being analysed would destroy it.
  if (run.files.same_file(analysis_name, video_name)) {
    run.console.report(kOutputIsInput);
    return kExitUsageError;
  }
  print_analysis_heading(run.console);
  // The pass gets a reader of its own; run.reader is not touched.
  BitReader reader(run.files);
  PassStatus analysed = analyze_captions(reader, run.files, video_name, analysis_name);
  if (!analysed.ok()) {
    print_failure(run.console, analysed);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace tamrix
