#include "captions/frame_count_pass.h"

#include "captions/start_code_scan.h"
#include "captions/video_input.h"
#include "mpeg/picture_fields.h"
#include "mpeg/start_codes.h"

namespace tamrix {

bool count_frames(BitReader& reader, GopTables& tables, Console& console,
                  const std::string& video_name,
                  const std::function<void(const GopTables&)>& on_gop_start) {
  if (!reader.open_input(video_name)) return false;
  if (!accept_video_input(reader, console, video_name)) {
    reader.close_input();
    return false;
  }
  tables.gop_index = -1;
  FieldCounter fields;
  bool user_data = false;
  bool extension_follows = false;
  auto on_code = [&](uint32_t code) {
    // An extension start code without its bytes (a start code right behind
    // it) ends the place where a picture's coding extension may stand.
    if (extension_follows) fields.other_start_code();
    extension_follows = code == kExtensionStartCode;
    switch (code) {
      case kPictureStartCode:
        fields.picture();
        break;
      case kUserDataStartCode:
        user_data = true;
        return ScanStep::kStop;
      case kGopStartCode: {
        // The GOP before is complete: its frames are final from here on.
        uint32_t frames = fields.gop_start();
        if (tables.gop_index >= 0) tables.frame_count_entry(tables.gop_index) = frames;
        tables.frame_count_entry(++tables.gop_index) = 0;
        if (on_gop_start) on_gop_start(tables);
        break;
      }
      case kExtensionStartCode:
        break;
      default:
        fields.other_start_code();
        break;
    }
    return ScanStep::kGoOn;
  };
  auto on_word = [&](uint32_t word, int real_bytes) {
    if (extension_follows) fields.extension(word, real_bytes);
    extension_follows = false;
  };
  scan_start_codes(reader, on_code, on_word);
  if (tables.gop_index >= 0) tables.frame_count_entry(tables.gop_index) = fields.end_of_scan();
  reader.close_input();
  if (reader.failed()) return false;
  if (user_data) {
    console.print(kUserDataRefusal);
    return false;
  }
  return true;
}

}  // namespace tamrix
