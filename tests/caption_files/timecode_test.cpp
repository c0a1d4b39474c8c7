// Timecodes: drop-frame and non-drop labels to real frames and back, labels
// that drop-frame counting skips, malformed labels, and the millisecond
// conversions at 30000/1001.
#include <gtest/gtest.h>

#include <string>

#include "caption_files/timecode.h"

namespace tamrix {
namespace {

struct LabelCase {
  const char* label;
  int64_t frame;
  bool drop_frame;
  bool skipped_label;
};

const LabelCase kLabels[] = {
    {"00:00:00:00", 0, false, false},
    {"00:00:01:00", 30, false, false},
    {"00:01:00:00", 1800, false, false},
    {"01:10:00:00", 126000, false, false},  // non-drop: 18000 after 01:00:00:00
    {"00:00:59;29", 1799, true, false},
    {"00:01:00;02", 1800, true, false},   // first label of minute 1
    {"00:01:00.02", 1800, true, false},   // '.' also marks drop-frame
    {"00:01:00,02", 1800, true, false},   // and ','
    {"00:10:00;00", 17982, true, false},  // tenth minutes keep ;00
    {"01:00:00;00", 107892, true, false},
    {"01:10:00;00", 107892 + 17982, true, false},
    {"23:59:59;29", 24 * 107892 - 1, true, false},  // the last label of a day
    {"00:01:00;00", 1800, true, true},              // skipped: the next real frame
    {"00:01:00;01", 1800, true, true},
    {"01:09:00;01", 124076, true, true},  // = 01:09:00;02
    {"00:01:00:00", 1800, false, false},  // non-drop has every label
};

TEST(Timecode, LabelsGiveRealFramesAndSayWhenSkipped) {
  for (const LabelCase& c : kLabels) {
    SCOPED_TRACE(c.label);
    TimecodeParse parse = parse_timecode(c.label);
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.frame, c.frame);
    EXPECT_EQ(parse.drop_frame, c.drop_frame);
    EXPECT_EQ(parse.skipped_label, c.skipped_label);
  }
}

TEST(Timecode, MalformedLabelsAreRefused) {
  const char* kBad[] = {
      "",
      "0:00:00:00",
      "00:00:00:000",
      "00:0:00:00",
      "00:60:00:00",
      "00:00:60:00",
      "00:00:00:30",
      "24:00:00;00",
      "99:00:00:00",
      "00:00:00-00",
      "00;00;00;00",
      "00:00:0a:00",
      " 00:00:00:00",
      "00:00:00:00 ",
  };
  for (const char* label : kBad) {
    SCOPED_TRACE(label);
    TimecodeParse parse = parse_timecode(label);
    EXPECT_FALSE(parse.ok);
    EXPECT_FALSE(parse.error.empty());
  }
  EXPECT_NE(parse_timecode("24:00:00;00").error.find("beyond 23:59:59"), std::string::npos);
}

TEST(Timecode, FormatsTheLabelsOfFrames) {
  EXPECT_EQ(format_timecode(1799, true), "00:00:59;29");
  EXPECT_EQ(format_timecode(1800, true), "00:01:00;02");
  EXPECT_EQ(format_timecode(17982, true), "00:10:00;00");
  EXPECT_EQ(format_timecode(107892, true), "01:00:00;00");
  EXPECT_EQ(format_timecode(1800, false), "00:01:00:00");
  EXPECT_EQ(format_timecode(24 * 108000, false), "24:00:00:00");  // past a day: hours go on
}

// Every frame of the first two hours and a walk over the whole day: frame and
// label are one-to-one, and no skipped label is ever made.
TEST(Timecode, FrameToLabelToFrameRoundTrips) {
  auto check = [](int64_t frame) {
    for (bool drop : {true, false}) {
      std::string label = format_timecode(frame, drop);
      TimecodeParse parse = parse_timecode(label);
      ASSERT_TRUE(parse.ok) << label;
      ASSERT_EQ(parse.frame, frame) << label;
      ASSERT_FALSE(parse.skipped_label) << label;
    }
  };
  for (int64_t frame = 0; frame < 2 * kDropFramesPerHour; ++frame) check(frame);
  for (int64_t frame = 0; frame < 24 * kDropFramesPerHour; frame += 1797) check(frame);
}

TEST(Timecode, MillisecondsAndFramesConvertToTheNearest) {
  EXPECT_EQ(frame_of_ms(0), 0);
  EXPECT_EQ(frame_of_ms(1000), 30);  // 29.97
  EXPECT_EQ(frame_of_ms(16), 0);     // 0.48
  EXPECT_EQ(frame_of_ms(17), 1);     // 0.51
  EXPECT_EQ(ms_of_frame(1), 33);     // 33.37
  EXPECT_EQ(ms_of_frame(2), 67);     // 66.73
  EXPECT_EQ(ms_of_frame(30), 1001);
  EXPECT_EQ(ms_of_frame(kDropFramesPerHour), 3599996);  // drop-frame hours run 3.6 ms short
  for (int64_t frame = 0; frame < 200000; ++frame) {
    ASSERT_EQ(frame_of_ms(ms_of_frame(frame)), frame);
  }
}

}  // namespace
}  // namespace tamrix
