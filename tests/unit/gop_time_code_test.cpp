// GOP header time codes: each field where it sits in the bits, the flags
// that follow it ignored, and headers that hold no time code at all (too
// short, marker bit clear, a field out of range).
#include "mpeg/gop_time_code.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tamrix {
namespace {

struct TimeCodeCase {
  const char* what;
  std::vector<uint8_t> header;
  std::optional<GopTimeCode> expected;
  const char* label;  // of the expected time code
};

const TimeCodeCase kCases[] = {
    {"zero with the marker bit",
     {0x00, 0x08, 0x00, 0x00},
     GopTimeCode{false, 0, 0, 0, 0},
     "00:00:00:00"},
    {"one hour, drop-frame",
     {0x84, 0x08, 0x00, 0x00},
     GopTimeCode{true, 1, 0, 0, 0},
     "01:00:00;00"},
    {"every field at its largest, closed_gop set",
     {0x5F, 0xBF, 0x6E, 0xC0},
     GopTimeCode{false, 23, 59, 59, 29},
     "23:59:59:29"},
    {"ten minutes, drop-frame ;02",
     {0x80, 0xA8, 0x01, 0x00},
     GopTimeCode{true, 0, 10, 0, 2},
     "00:10:00;02"},
    {"pictures past 30 (a 50 or 60 Hz stream)",
     {0x00, 0x08, 0x1D, 0x80},
     GopTimeCode{false, 0, 0, 0, 59},
     "00:00:00:59"},
    {"marker bit clear", {0x00, 0x00, 0x00, 0x00}, std::nullopt, ""},
    {"hour 24", {0x60, 0x08, 0x00, 0x00}, std::nullopt, ""},
    {"minute 60", {0x03, 0xC8, 0x00, 0x00}, std::nullopt, ""},
    {"second 60", {0x00, 0x0F, 0x80, 0x00}, std::nullopt, ""},
    {"pictures 60", {0x00, 0x08, 0x1E, 0x00}, std::nullopt, ""},
    {"header cut after three bytes", {0x00, 0x08, 0x00}, std::nullopt, ""},
};

TEST(GopTimeCode, ReadsFieldsAndRefusesWhatIsNoTimeCode) {
  for (const TimeCodeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::optional<GopTimeCode> got = parse_gop_time_code(c.header.data(), c.header.size());
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.expected);
    EXPECT_EQ(gop_time_code_label(*got), c.label);
  }
}

TEST(GopTimeCode, ReadsOnlyItsFourBytes) {
  // The picture start code that follows a GOP header must not matter.
  const std::array<uint8_t, 8> header = {0x84, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00};
  std::optional<GopTimeCode> got = parse_gop_time_code(header.data(), header.size());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (GopTimeCode{true, 1, 0, 0, 0}));
}

}  // namespace
}  // namespace tamrix
