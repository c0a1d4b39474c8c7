// Frame-count pass: one scan of the video stream that counts the displayed
// frames that begin in every GOP into tables.frame_counts (GOP i in entry i;
// pulldown and field pictures counted by their fields) and leaves the last
// GOP's number in tables.gop_index. It refuses a stream that
// already carries user data. False means the run must end with exit status 1;
// the message has been printed.
#pragma once

#include <functional>
#include <string>

#include "captions/gop_tables.h"
#include "stream/bit_reader.h"
#include "stream/console.h"

namespace tamrix {

// `on_gop_start`, when set, is called at every GOP start code once the new
// GOP's entry exists: the entries below tables.gop_index are then final.
[[nodiscard]] bool count_frames(BitReader& reader, GopTables& tables, Console& console,
                                const std::string& video_name,
                                const std::function<void(const GopTables&)>& on_gop_start = {});

}  // namespace tamrix
