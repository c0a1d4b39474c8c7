#include "captions/analysis_pass.h"

#include "captions/analysis_file.h"
#include "captions/start_code_scan.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix {

void scan_caption_records(BitReader& reader, GopTables& tables) {
  tables.gop_index = -1;
  scan_start_codes(reader, [&](uint32_t code) {
    if (code == kGopStartCode) {
      ++tables.gop_index;  // a GOP without a record keeps the entry 0
    } else if (code == kUserDataStartCode) {
      // The four bytes read for the signature are not searched for a start
      // code, even when they are not the signature.
      if (reader.read_bits(32) == kCaptionSignature) {
        uint8_t attribute = static_cast<uint8_t>(reader.read_bits(8));
        if (tables.gop_index >= 0) tables.attribute_entry(tables.gop_index) = attribute;
      }
    }
    return ScanStep::kGoOn;
  });
}

bool analyze_captions(BitReader& reader, GopTables& tables, FileSystem& files, Console& console,
                      const std::string& video_name, const std::string& analysis_name) {
  if (!looks_like_analysis_file(files, analysis_name)) {
    console.print("Refusing to overwrite " + analysis_name + ": it is not a GOP analysis file.");
    return false;
  }
  if (!reader.open_input(video_name)) return false;
  scan_caption_records(reader, tables);
  reader.close_input();
  if (reader.failed()) return false;
  return write_analysis_file(tables, files, console, analysis_name);
}

}  // namespace tamrix
