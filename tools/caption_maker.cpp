// caption_maker SCRIPT PICTURES OUTPUT.bin
//
// Turns a caption script into a caption source file of EIA-608 pop-on
// captions for CC1, one pair per picture of a stream of PICTURES pictures
// (one pair per picture in coded order, as tamrix consumes them when it
// counts pictures). See caption_encoder.h for the script and the bytes.
#include <charconv>
#include <fstream>
#include <iostream>
#include <string>

#include "caption_encoder.h"

namespace {

constexpr int kUsageError = 2;

int usage() {
  std::cerr << "usage: caption_maker SCRIPT PICTURES OUTPUT.bin\n"
               "  SCRIPT: one caption per line, \"SHOW ERASE text\": the frame (picture in\n"
               "          coded order, from 0) of its end of caption and of its erase;\n"
               "          '|' starts a new row; '#' starts a comment line\n"
               "  PICTURES: number of pictures of the stream, one caption pair each\n";
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string script_name = argv[1];
  const std::string count_text = argv[2];
  const std::string output_name = argv[3];
  int pictures = 0;
  const auto [end, error] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), pictures);
  if (error != std::errc() || end != count_text.data() + count_text.size() || pictures < 0) {
    std::cerr << "caption_maker: PICTURES must be a number of 0 or more, not \"" << count_text << "\"\n";
    return usage();
  }

  std::ifstream script(script_name);
  if (!script) {
    std::cerr << "caption_maker: cannot open " << script_name << "\n";
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = caption_maker::caption_source_file(
        caption_maker::encode_pop_on(caption_maker::parse_script(script), pictures));
  } catch (const caption_maker::CaptionError& e) {
    std::cerr << "caption_maker: " << script_name << ": " << e.what() << "\n";
    return kUsageError;
  }

  std::ofstream output(output_name, std::ios::binary | std::ios::trunc);
  output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  output.close();
  if (!output) {
    std::cerr << "caption_maker: cannot write " << output_name << "\n";
    return 1;
  }
  return 0;
}
