/*
 * Writes console text to the C library's stdout and stderr, flushing after each piece, through one
 * object created at the first call of system_console().
 */
#include "stream/console.h"

#include <cstdio>

namespace tamrix {
namespace {

class StdConsole final : public Console {
 public:
  void write_out(std::string_view text) override { put(stdout, text); }
  void write_err(std::string_view text) override { put(stderr, text); }

 private:
  static void put(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
};

}  // namespace

Console& system_console() {
  static StdConsole console;
  return console;
}

}  // namespace tamrix
