#include "captions/analysis_pass.h"

#include "captions/analysis_file.h"
#include "captions/record_layout.h"
#include "captions/start_code_scan.h"
#include "mpeg/start_codes.h"

namespace tamrix {

GopAttributes scan_caption_records(BitReader& reader) {
  GopAttributes attributes;
  scan_start_codes(reader, [&](uint32_t code) {
    if (code == kGopStartCode) {
      ++attributes.last_gop;  // a GOP without a record keeps the entry 0
    } else if (code == kUserDataStartCode) {
      // The four bytes read for the signature are not searched for a start
      // code, even when they are not the signature.
      if (reader.read_bits(32) == kCaptionSignature) {
        uint8_t attribute = static_cast<uint8_t>(reader.read_bits(8));
        if (attributes.last_gop >= 0) {
          if (static_cast<uint64_t>(attributes.last_gop) >= attributes.bytes.size()) {
            attributes.bytes.resize(attributes.last_gop + 1);
          }
          attributes.bytes[attributes.last_gop] = attribute;
        }
      }
    }
    return ScanStep::kGoOn;
  }, [](uint32_t, int) {}, [] { return true; });  // only GOPs and user data count here
  return attributes;
}

PassStatus analyze_captions(BitReader& reader, FileSystem& files, const std::string& video_name,
                            const std::string& analysis_name) {
  if (!looks_like_analysis_file(files, analysis_name)) {
    return PassStatus::refused(Refusal::kNotAnalysisFile, FileRole::kAnalysis, analysis_name);
  }
  if (Status opened = reader.open_input(video_name); !opened.ok()) {
    return PassStatus(FileRole::kVideo, opened);
  }
  GopAttributes attributes = scan_caption_records(reader);
  reader.close_input();
  if (reader.failed()) return PassStatus(FileRole::kVideo, reader.status());
  return PassStatus(FileRole::kAnalysis, write_analysis_file(files, analysis_name, attributes));
}

}  // namespace tamrix
