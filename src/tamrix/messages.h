// Every text tamrix prints, in one place: the usage text, the headings of a
// run, and the words for each outcome the passes hand back as values. Which
// stream a text goes to and whether it ends its line are part of the text.
#pragma once

#include <string>

#include "captions/mux_pass.h"
#include "captions/pass_status.h"
#include "stream/console.h"

namespace tamrix {

void print_usage(Console& console);

// Argument errors, on standard error.
inline constexpr const char* kNoCaptionFile = "No BIN caption input file!";
inline constexpr const char* kOutputIsInput = "Output file is one of the input files!";

// Headings and notes of the runs, on standard output.
void print_analysis_heading(Console& console);
void print_taking_analysis(Console& console, const std::string& analysis_name);
void print_no_usable_analysis(Console& console, const std::string& analysis_name);
void print_first_pass_heading(Console& console);
// "Second pass: " stands at the start of the line the mux heading ends.
void print_second_pass_heading(Console& console);
void print_muxing_heading(Console& console);

// What a failed or refused pass tells the person.
void print_failure(Console& console, const PassStatus& status);
// A GOP analysis file that cannot be opened, which the run goes on without.
void print_analysis_unopenable(Console& console, const std::string& analysis_name);

// Everything the mux has to say, in the order it arose: long GOPs, the
// failure if any, and a copy that carries no caption at all.
void print_mux_result(Console& console, const MuxResult& result, const std::string& video_name);

}  // namespace tamrix
