// The whole program on arbitrary argument lists over a fixed set of
// in-memory files. Input: the arguments, separated by 00 bytes, up to the
// first 00 00; the bytes after it are the content of z.m2v, z.bin and z.ga.
//
// Invariants: the exit status is 0, 1 or -1; the usage text is printed for
// no arguments (alone, status 0) and ahead of each argument error (then the
// error on standard error, status -1), and at no other time; a command line
// without a "bin" input and one whose output names an input are refused with
// their one message and status -1; a run prints nothing on standard error,
// and it leaves the files as they were except its own output, which exists
// after status 0 and is untouched after status 1.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tamrix/command_line.h"
#include "tamrix/run_context.h"
#include "fuzz_support.h"
#include "tamrix/messages.h"

using namespace tamrix;
using namespace tamrix::fuzz;

namespace {

// The text itself is pinned by the unit tests; here only where it appears.
std::vector<std::string> usage_transcript() {
  testing::MemoryConsole console;
  print_usage(console);
  return console.transcript;
}

// A GOP of two pictures and a sequence end.
const Bytes kVideo = {0x00, 0x00, 0x01, 0xB3, 0x04, 0x00, 0x40, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                      0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00,
                      0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01, 0x12, 0x34, 0x56, 0x78,
                      0x00, 0x00, 0x01, 0x00, 0x00, 0x4F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01,
                      0x9A, 0xBC, 0xDE, 0xF0, 0x00, 0x00, 0x01, 0xB7};
// The same with user data in its GOP.
const Bytes kVideoWithUserData = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00,
                                  0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8, 0x82, 0xFF, 0x94, 0x20,
                                  0xFE, 0x80, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF,
                                  0xF8, 0x00, 0x00, 0x01, 0xB7};
const Bytes kCaptions = {0x00, 0x00, 0x00, 0x00, 0x94, 0x20, 0x94, 0xAE, 0xC1, 0xC2};
const std::string kAnalysis = "0\n132\n";

struct Expected {
  enum Kind { kUsageOnly, kArgumentError, kNoBin, kSameFile, kAnalysisRun, kInsertionRun };
  Kind kind;
  std::string message;  // argument error
  std::string target;   // the file a run writes
  bool with_analysis_file = false;
};

struct Split {
  std::string base, extension;
};
Split split(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

Expected model(const std::vector<std::string>& args, testing::MemoryFileSystem& fs) {
  const std::string unset = "~";
  if (args.empty()) return {Expected::kUsageOnly, "", "", false};
  std::string first = unset, second = unset, output = unset, analysis = unset;
  bool analysis_mode = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-a") {
      if (args.size() != 3 || i + 1 == args.size()) {
        return {Expected::kArgumentError, "Incorrect number of arguments for Syntax 2.", "", false};
      }
      analysis_mode = true;
      analysis = args[++i];
    } else if (args[i] == "-g") {
      if (i + 1 == args.size()) {
        return {Expected::kArgumentError, "GOP analysis file name not provided for Syntax 1.", "",
                false};
      }
      analysis = args[++i];
    } else if (first == unset) {
      first = args[i];
    } else if (second == unset) {
      second = args[i];
    } else if (output == unset) {
      output = args[i];
    }
  }
  if (first == unset) return {Expected::kArgumentError, "No input file(s)!", "", false};
  if (second == unset && !analysis_mode) {
    return {Expected::kArgumentError, "Missing an input file for Syntax 1.", "", false};
  }
  std::string video = unset, caption = unset;
  Split a = split(first), b = split(second);
  if (a.extension == "bin") {
    caption = first;
    video = second;
    if (output == unset) output = b.base + "_CC." + b.extension;
  }
  if (b.extension == "bin") {
    caption = second;
    video = first;
    if (output == unset) output = a.base + "_CC." + a.extension;
  }
  if (video == unset) video = first;
  if (analysis_mode) {
    if (fs.same_file(analysis, video)) return {Expected::kSameFile, "", "", false};
    return {Expected::kAnalysisRun, "", fs.resolve(analysis), false};
  }
  if (caption == unset) return {Expected::kNoBin, "", "", false};
  for (const std::string& input : {video, caption, analysis}) {
    if (input != unset && fs.same_file(output, input)) return {Expected::kSameFile, "", "", false};
  }
  return {Expected::kInsertionRun, "", fs.resolve(output), analysis != unset};
}

bool starts_with(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The arguments: the bytes before the first 00 00, split at each 00;
  // none when that part is empty.
  size_t end = 0;
  while (end < size && !(data[end] == 0 && end + 1 < size && data[end + 1] == 0)) ++end;
  std::vector<std::string> args;
  if (end > 0) {
    args.emplace_back();
    for (size_t i = 0; i < end; ++i) {
      if (data[i] == 0) {
        args.emplace_back();
      } else {
        args.back().push_back(static_cast<char>(data[i]));
      }
    }
  }
  Bytes rest = end + 2 <= size ? Bytes(data + end + 2, data + size) : Bytes();

  testing::MemoryFileSystem fs;
  fs.files["v.m2v"] = kVideo;
  fs.files["u.m2v"] = kVideoWithUserData;
  fs.files["e.m2v"] = {};
  fs.files["d.m2v"] = kVideo;
  fs.unopenable.insert("d.m2v");
  fs.files["c.bin"] = kCaptions;
  fs.files["g.ga"] = testing::bytes_of(kAnalysis);
  fs.files["z.m2v"] = rest;
  fs.files["z.bin"] = rest;
  fs.files["z.ga"] = rest;
  fs.uncreatable.insert("ro.m2v");
  fs.aliases["V.m2v"] = "v.m2v";
  fs.aliases["./c.bin"] = "c.bin";
  const std::map<std::string, Bytes> before = fs.files;
  Expected expected = model(args, fs);

  testing::MemoryConsole console;
  int status;
  {
    RunContext run(fs, console);
    status = run_command_line(args, run);
  }

  FUZZ_CHECK(status == 0 || status == 1 || status == -1);
  FUZZ_CHECK(fs.open_outputs == 0);
  const std::vector<std::string> usage = usage_transcript();
  std::vector<std::string>& t = console.transcript;
  switch (expected.kind) {
    case Expected::kUsageOnly:
      FUZZ_CHECK(status == 0);
      FUZZ_CHECK(t == usage);
      break;
    case Expected::kArgumentError: {
      std::vector<std::string> want = usage;
      want.push_back("2:" + expected.message + "\n");
      FUZZ_CHECK(status == -1);
      FUZZ_CHECK(t == want);
      break;
    }
    case Expected::kNoBin:
      FUZZ_CHECK(status == -1);
      FUZZ_CHECK(t == std::vector<std::string>{"2:No BIN caption input file!\n"});
      break;
    case Expected::kSameFile:
      FUZZ_CHECK(status == -1);
      FUZZ_CHECK(t == std::vector<std::string>{"2:Output file is one of the input files!\n"});
      break;
    case Expected::kAnalysisRun:
    case Expected::kInsertionRun: {
      FUZZ_CHECK(status == 0 || status == 1);
      FUZZ_CHECK(console.err.empty());
      FUZZ_CHECK(!t.empty() && t[0] != usage[0]);
      if (expected.kind == Expected::kAnalysisRun) {
        FUZZ_CHECK(starts_with(console.out, "Analyzing MPEG file for CC GOP pattern\n"));
      } else if (expected.with_analysis_file) {
        FUZZ_CHECK(starts_with(console.out, "Analyzing "));
      } else {
        FUZZ_CHECK(starts_with(console.out, "First pass: Count frames in each GOP...\n"));
      }
      if (status == 0) FUZZ_CHECK(fs.files.count(expected.target) == 1);
      for (const auto& [name, content] : fs.files) {
        if (status == 0 && name == expected.target) continue;
        auto old = before.find(name);
        FUZZ_CHECK(old != before.end() && old->second == content);
      }
      FUZZ_CHECK(fs.files.size() >= before.size());
      return 0;
    }
  }
  FUZZ_CHECK(fs.files == before);
  return 0;
}
