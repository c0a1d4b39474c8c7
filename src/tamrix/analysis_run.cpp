#include "tamrix/analysis_run.h"

#include "captions/analysis_pass.h"

namespace tamrix {

int run_analysis(RunContext& run, const std::string& video_name,
                 const std::string& analysis_name) {
  // Writing the analysis over the stream being analysed would destroy it.
  if (run.files.same_file(analysis_name, video_name)) {
    run.console.report("Output file is one of the input files!");
    return kExitUsageError;
  }
  run.console.print("Analyzing MPEG file for CC GOP pattern");
  if (!analyze_captions(run.reader, run.tables, run.files, run.console, video_name,
                        analysis_name)) {
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace tamrix
