// Analysis run (tamrix -a): refuses an analysis file name that is the video
// itself, prints the run's heading, and runs the caption GOP analysis pass,
// which writes the GOP analysis file. Returns the exit status: 0, 1 when the
// pass failed (message printed), -1 when the output is the input.
#pragma once

#include <string>

#include "tamrix/run_context.h"

namespace tamrix {

int run_analysis(RunContext& run, const std::string& video_name,
                 const std::string& analysis_name);

}  // namespace tamrix
