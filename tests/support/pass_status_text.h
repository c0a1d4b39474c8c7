// A pass's status as one line of text, so that tests compare it whole and a
// failure shows every part of it.
#pragma once

#include <string>

#include "captions/pass_status.h"

namespace tamrix::testing {

inline std::string describe(const PassStatus& s) {
  if (s.ok()) return "ok";
  return "role " + std::to_string(static_cast<int>(s.role())) + ", fault " +
         std::to_string(static_cast<int>(s.fault())) + ", refusal " +
         std::to_string(static_cast<int>(s.refusal())) + ", file '" + s.file() + "'";
}

}  // namespace tamrix::testing
