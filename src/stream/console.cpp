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

void HeldConsole::write_out(std::string_view text) {
  if (released_) {
    target_.write_out(text);
  } else {
    held_.emplace_back(false, std::string(text));
  }
}

void HeldConsole::write_err(std::string_view text) {
  if (released_) {
    target_.write_err(text);
  } else {
    held_.emplace_back(true, std::string(text));
  }
}

void HeldConsole::release() {
  if (released_) return;
  released_ = true;
  for (const auto& [to_err, text] : held_) {
    if (to_err) {
      target_.write_err(text);
    } else {
      target_.write_out(text);
    }
  }
  held_.clear();
}

Console& system_console() {
  static StdConsole console;
  return console;
}

}  // namespace tamrix
