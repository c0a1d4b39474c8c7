// The sample files of tests/unit/fixtures (their README says how each was
// made), by name: its path, or its bytes. A fixture that cannot be read
// gives no bytes; the tests that use one check that it is not empty.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/memory_files.h"

namespace tamrix::testing {

inline std::string fixture_path(const std::string& name) {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "unit" / "fixtures" / name)
      .string();
}

inline Bytes fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tamrix::testing
