// Insertion run: obtains the per-GOP pair counts (from a GOP analysis file
// given with -g, else from the frame-count pass, also when that file gives
// no GOP analysis), then runs the mux pass, printing the run's progress.
// Returns the exit status: 0, or 1 when a pass failed (message printed).
#pragma once

#include <string>

#include "tamrix/run_context.h"

namespace tamrix {

// `analysis_name` is the unset marker "~" when no -g was given.
int run_insertion(RunContext& run, const std::string& video_name, const std::string& caption_name,
                  const std::string& output_name, const std::string& analysis_name);

}  // namespace tamrix
