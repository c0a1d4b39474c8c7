/*
 * Drives the whole command line over in-memory files and checks exit code, output bytes and
 * console text together.
 */
#include <gtest/gtest.h>

#include "driver/command_line.h"
#include "support/memory_files.h"

namespace tamrix::testing {
namespace {

TEST(Smoke, InsertsOneRecordIntoATinyStream) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = {0, 0, 1, 0xB8, 1, 2, 3, 4, 0, 0, 1, 0, 9, 9, 9, 9};
  fs.files["cap.bin"] = {0, 0, 0, 0, 0x94, 0x20};
  RunContext run(fs, console);
  EXPECT_EQ(run_command_line({"in.m2v", "cap.bin"}, run), 0);
  // The 15-byte record goes between the GOP's bytes and the picture code: 8 + 15 + 8 + 1 makes 32
  // bytes.
  Bytes expected = {0, 0, 1, 0xB8, 1, 2, 3, 4, 0, 0, 1, 0xB2, 0x43, 0x43, 1, 0xF8, 0x82,
                    0xFF, 0x94, 0x20, 0xFE, 0x80, 0x80, 0, 0, 1, 0, 9, 9, 9, 9, 0};  // a last word that is no start code gets one zero byte
  EXPECT_EQ(fs.files["in_CC.m2v"], expected);
  EXPECT_EQ(console.out, "First pass: Count frames in each GOP...\nSecond pass: Muxing...\n");
}

}  // namespace
}  // namespace tamrix::testing
