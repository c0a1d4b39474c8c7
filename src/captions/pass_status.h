// PassStatus: how a pass over a stream ended, as a value: ok, a file that
// failed (its Status and the role the file plays in the run), or something
// the pass refused to do to a file. Nothing in the passes prints; each
// program's driver makes its own words from these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "stream/status.h"

namespace tamrix {

enum class FileRole : uint8_t { kVideo, kCaptions, kOutput, kAnalysis };

enum class Refusal : uint8_t {
  kNone,
  kUserData,         // the video already carries user data
  kProgramStream,    // the video is a program stream, not an elementary stream
  kTransportStream,  // the video is a transport stream
  kNotAnalysisFile,  // the analysis target holds something an analysis never does
};

class [[nodiscard]] PassStatus {
 public:
  PassStatus() = default;
  PassStatus(FileRole role, Status status) : role_(role), status_(std::move(status)) {}
  static PassStatus refused(Refusal refusal, FileRole role, std::string file) {
    PassStatus s(role, Status());
    s.refusal_ = refusal;
    s.refused_file_ = std::move(file);
    return s;
  }

  bool ok() const { return status_.ok() && refusal_ == Refusal::kNone; }
  FileRole role() const { return role_; }
  Fault fault() const { return status_.fault(); }
  Refusal refusal() const { return refusal_; }
  const std::string& file() const {
    return refusal_ == Refusal::kNone ? status_.file() : refused_file_;
  }

 private:
  FileRole role_ = FileRole::kVideo;
  Status status_;
  Refusal refusal_ = Refusal::kNone;
  std::string refused_file_;
};

}  // namespace tamrix
