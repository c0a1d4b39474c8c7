// Insertion run: obtains the per-GOP layouts (from a GOP analysis file given
// with -g, else from the frame-count pass, also when that file gives no GOP
// analysis), then runs the mux pass, printing the run's progress and the
// words for whatever the passes hand back. Returns the exit status: 0, or 1
// when a pass failed.
#pragma once

#include <optional>
#include <string>

#include "tamrix/run_context.h"

namespace tamrix {

int run_insertion(RunContext& run, const std::string& video_name, const std::string& caption_name,
                  const std::string& output_name, const std::optional<std::string>& analysis_name);

}  // namespace tamrix
