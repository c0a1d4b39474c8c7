// The check that a run let go of every file it opened: no input and no
// output of the in-memory file system still held once the run has returned,
// whether it succeeded or failed: EXPECT_TRUE(all_files_closed(fs)). Made
// while the run's context lives, it also catches a file left in the
// context's reader; made once the context is gone, a file still held by
// anything that outlives the run, such as a count thread not yet ended.
#pragma once

#include <gtest/gtest.h>

#include "support/memory_files.h"

namespace tamrix::testing {

inline ::testing::AssertionResult all_files_closed(const MemoryFileSystem& fs) {
  if (fs.open_inputs == 0 && fs.open_outputs == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fs.open_inputs << " input(s) and " << fs.open_outputs
                                       << " output(s) still open after the run";
}

}  // namespace tamrix::testing
