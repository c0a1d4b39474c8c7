// Console: where the passes' messages go. Every write is flushed at once, so
// that messages on standard output and standard error keep their order.
// Tests capture both streams in memory; the program uses the process's own.
#pragma once

#include <string>
#include <string_view>

namespace tamrix {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write_out(std::string_view text) = 0;
  virtual void write_err(std::string_view text) = 0;

  // A line on standard output, with its line end.
  void print(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_out(text);
  }
  // A line on standard error, with its line end.
  void report(std::string_view line) {
    std::string text(line);
    text += '\n';
    write_err(text);
  }
};

// Standard output and standard error of the process.
Console& system_console();

}  // namespace tamrix
