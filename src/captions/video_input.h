// The checks that insertion makes of its video input. As soon as a pass has
// opened it: records written into a program or transport stream would land
// inside its packets and damage them, so such a file is refused with the
// command that extracts its video. Prints the message; false means refused.
// And the one refusal of a stream that already carries user data.
#pragma once

#include <string>

#include "stream/bit_reader.h"
#include "stream/console.h"

namespace tamrix {

// Printed when the input already carries user data; the run then fails.
inline constexpr const char* kUserDataRefusal =
    "Please remove all user data from input MPEG before running";

// `reader` has just opened `name` (its first chunk is in view).
[[nodiscard]] bool accept_video_input(const BitReader& reader, Console& console,
                                      const std::string& name);

}  // namespace tamrix
