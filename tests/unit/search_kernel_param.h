// Tests that run once under each start-code search kernel: a fixture that
// forces the kernel of its parameter (skipping those this machine lacks) and
// puts the chosen one back afterwards, and the values and names to
// instantiate it with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "stream/start_code_search.h"

namespace tamrix::testing {

class UnderEachSearchKernel : public ::testing::TestWithParam<SearchKernel> {
 protected:
  void SetUp() override {
    if (!search_kernel_available(GetParam())) GTEST_SKIP() << "this machine lacks the kernel";
    chosen_ = search_kernel();
    ASSERT_TRUE(use_search_kernel(GetParam()));
  }
  void TearDown() override { use_search_kernel(chosen_); }

 private:
  SearchKernel chosen_ = SearchKernel::kPortable;
};

inline const auto kEverySearchKernel =
    ::testing::Values(SearchKernel::kPortable, SearchKernel::kSse2, SearchKernel::kAvx2);

inline std::string search_kernel_name(const ::testing::TestParamInfo<SearchKernel>& info) {
  switch (info.param) {
    case SearchKernel::kPortable: return "Portable";
    case SearchKernel::kSse2: return "Sse2";
    case SearchKernel::kAvx2: return "Avx2";
  }
  return "Unknown";
}

}  // namespace tamrix::testing
