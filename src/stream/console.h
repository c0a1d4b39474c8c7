// Console: where the passes' messages go. Every write is flushed at once, so
// that messages on standard output and standard error keep their order.
// Tests capture both streams in memory; the program uses the process's own.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Holds what is written, in order, until release() hands it on to `target`;
// after that it writes straight through. Dropped unreleased, the text is lost:
// a pass that ran ahead of one that failed leaves no message. Not shared
// between threads: one thread writes it, and the release must happen after.
class HeldConsole final : public Console {
 public:
  explicit HeldConsole(Console& target) : target_(target) {}
  void write_out(std::string_view text) override;
  void write_err(std::string_view text) override;
  void release();

 private:
  Console& target_;
  std::vector<std::pair<bool, std::string>> held_;  // (standard error?, text)
  bool released_ = false;
};

// Standard output and standard error of the process.
Console& system_console();

}  // namespace tamrix
