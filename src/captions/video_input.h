// The check that insertion makes of its video input as soon as a pass has
// opened it: records written into a program or transport stream would land
// inside its packets and damage them, so such a file is refused (the driver
// then names the command that extracts its video).
#pragma once

#include "captions/pass_status.h"
#include "stream/bit_reader.h"

namespace tamrix {

// `reader` has just opened the video (its first chunk is in view). kNone
// when it may be an elementary stream.
Refusal check_video_input(const BitReader& reader);

}  // namespace tamrix
