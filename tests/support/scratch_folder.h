// A test with a folder of its own under /tmp, made before each test and
// removed with all it holds afterwards, for tests of the real file layer.
// path(name) is a name inside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace tamrix::testing {

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tamrix-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

}  // namespace tamrix::testing
