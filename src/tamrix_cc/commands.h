// The commands of tamrix-cc, one function each, called with an invocation
// whose operand count and option values cli.cpp has already checked. Each
// returns the exit status; every message is printed through the context.
#pragma once

#include "tamrix_cc/cli.h"
#include "tamrix_cc/io.h"

namespace tamrix::cc {

// from_files.cpp
int run_from_scc(const Invocation& invocation, Context& context);
int run_from_srt(const Invocation& invocation, Context& context);
int run_from_vtt(const Invocation& invocation, Context& context);
// to_files.cpp
int run_to_scc(const Invocation& invocation, Context& context);
int run_to_srt(const Invocation& invocation, Context& context);
int run_to_vtt(const Invocation& invocation, Context& context);
// stream_commands.cpp
int run_extract(const Invocation& invocation, Context& context);
int run_info(const Invocation& invocation, Context& context);

// The value of --title (checked to be 1-99 by the parser), 0 when not given.
int title_option(const Invocation& invocation);

}  // namespace tamrix::cc
