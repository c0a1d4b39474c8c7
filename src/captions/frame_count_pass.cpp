#include "captions/frame_count_pass.h"

#include "captions/start_code_scan.h"
#include "stream/stream_constants.h"

namespace tamrix {

bool count_frames(BitReader& reader, GopTables& tables, Console& console,
                  const std::string& video_name,
                  const std::function<void(const GopTables&)>& on_gop_start) {
  if (!reader.open_input(video_name, ChunkReads::kInTurn)) return false;
  tables.gop_index = -1;
  bool user_data = false;
  scan_start_codes(reader, [&](uint32_t code) {
    switch (code) {
      case kPictureStartCode:
        if (tables.gop_index >= 0) ++tables.frame_count_entry(tables.gop_index);
        break;
      case kUserDataStartCode:
        user_data = true;
        return ScanStep::kStop;
      case kGopStartCode:
        tables.frame_count_entry(++tables.gop_index) = 0;
        if (on_gop_start) on_gop_start(tables);
        break;
      default:
        break;
    }
    return ScanStep::kGoOn;
  });
  reader.close_input();
  if (reader.failed()) return false;
  if (user_data) {
    console.print("Please remove all user data from input MPEG before running");
    return false;
  }
  return true;
}

}  // namespace tamrix
