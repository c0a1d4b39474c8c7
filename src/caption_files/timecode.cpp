/*
 * Converts between SMPTE labels, real frame numbers and milliseconds in integer arithmetic.
 * Parsing first reads a label as a plain count of 30 a second, then subtracts the labels that
 * drop-frame counting skipped before it; formatting adds those labels back before it splits the
 * count into fields. The millisecond conversions never touch labels: they scale by the exact
 * 30000/1001 rate and share one rounding helper. No function keeps state, so they can be called in
 * any order.
 */
#include "caption_files/timecode.h"

#include <cctype>

#include "caption_files/text_lines.h"

namespace tamrix {
namespace {

// "HH:MM:SS?FF": fields at offsets 0, 3, 6, 9; ':' at 2 and 5; the frame
// separator at 8 tells drop-frame from non-drop.
constexpr size_t kLabelLength = 11;
constexpr size_t kFrameSeparatorAt = 8;
constexpr int kMaxHours = 23;
constexpr int kMinutesPerHour = 60;
constexpr int kSecondsPerMinute = 60;
constexpr int64_t kLabelsPerMinute = 1800;
constexpr int64_t kLabelsDroppedPerMinute = 2;  // ;00 and ;01
constexpr int64_t kMinutesPerDropCycle = 10;    // every tenth minute keeps its labels
constexpr int64_t kTimeBaseNumerator = 30000;   // frames a second = 30000/1001
constexpr int64_t kTimeBaseDenominator = 1001;
constexpr int64_t kMsPerSecond = 1000;

// Returns -1 unless both characters are digits. It reads label[at + 1] unchecked, so the caller
// must have checked the length first.
int two_digits(std::string_view label, size_t at) {
  char hi = label[at];
  char lo = label[at + 1];
  if (!std::isdigit(static_cast<unsigned char>(hi)) ||
      !std::isdigit(static_cast<unsigned char>(lo))) {
    return -1;
  }
  return (hi - '0') * 10 + (lo - '0');
}

// Rounds n / d to the nearest integer, halves up, for any sign of n (d > 0).
int64_t divide_nearest(int64_t n, int64_t d) {
  // Computes floor((2n + d) / 2d). For -7 / 4, twice is -10 and -10 / 8 truncates to -1 with
  // remainder -2, so q becomes -2; -3 / 2 leaves no remainder and stays at -1, the half rounded
  // up.
  int64_t twice = 2 * n + d;
  int64_t q = twice / (2 * d);
  if (twice % (2 * d) < 0) --q;  // floor, not truncation
  return q;
}

}  // namespace

TimecodeParse parse_timecode(std::string_view label) {
  TimecodeParse result;
  if (label.size() != kLabelLength || label[2] != ':' || label[5] != ':') {
    result.error = "not a timecode of the form HH:MM:SS:FF or HH:MM:SS;FF";
    return result;
  }
  char separator = label[kFrameSeparatorAt];
  if (separator != ':' && separator != ';' && separator != '.' && separator != ',') {
    result.error = "not a timecode of the form HH:MM:SS:FF or HH:MM:SS;FF";
    return result;
  }
  int h = two_digits(label, 0);
  int m = two_digits(label, 3);
  int s = two_digits(label, 6);
  int f = two_digits(label, 9);
  if (h < 0 || m < 0 || s < 0 || f < 0) {
    result.error = "not a timecode of the form HH:MM:SS:FF or HH:MM:SS;FF";
    return result;
  }
  if (m >= kMinutesPerHour || s >= kSecondsPerMinute || f >= kTimecodeFps) {
    result.error = "minutes, seconds or frames out of range";
    return result;
  }
  if (h > kMaxHours) {
    result.error = "timecode beyond 23:59:59";
    return result;
  }
  result.drop_frame = separator != ':';
  int64_t total_minutes = int64_t{h} * kMinutesPerHour + m;
  // 00:01:00;00 names no frame. With f moved to 2 it gives 1802 - 2 = 1800; left alone it would
  // give 1798, which already belongs to 00:00:59;28.
  if (result.drop_frame && s == 0 && f < kLabelsDroppedPerMinute && m % kMinutesPerDropCycle != 0) {
    result.skipped_label = true;
    f = static_cast<int>(kLabelsDroppedPerMinute);
  }
  result.frame = (total_minutes * kSecondsPerMinute + s) * kTimecodeFps + f;
  if (result.drop_frame) {
    // Two labels for each minute begun, except every tenth: 01:00:00;00 is 108000 - 2 * (60 - 6) =
    // 107892.
    result.frame -=
        kLabelsDroppedPerMinute * (total_minutes - total_minutes / kMinutesPerDropCycle);
  }
  result.ok = true;
  return result;
}

std::string format_timecode(int64_t frame, bool drop_frame) {
  if (frame < 0) frame = 0;
  int64_t labels = frame;
  if (drop_frame) {
    // Put back the labels skipped before this frame: 18 per full ten
    // minutes, 2 per minute begun since (the first minute of ten skips none).
    int64_t cycles = frame / kDropFramesPerTenMinutes;
    int64_t rest = frame % kDropFramesPerTenMinutes;
    // The first minute of a cycle has 1800 frames and the others 1798, so taking off 2 puts the
    // minute boundaries at multiples of 1798. Frame 1799 skips nothing and is 00:00:59;29; frame
    // 1800 skips one pair, becomes label 1802 and is 00:01:00;02.
    int64_t skipped_in_cycle = rest < kLabelsDroppedPerMinute
                                   ? 0
                                   : (rest - kLabelsDroppedPerMinute) / kDropFramesPerMinute;
    labels += (kMinutesPerDropCycle - 1) * kLabelsDroppedPerMinute * cycles +
              kLabelsDroppedPerMinute * skipped_in_cycle;
  }
  // From here labels run 30 to the second in both modes, so one split serves both.
  int64_t f = labels % kTimecodeFps;
  int64_t total_seconds = labels / kTimecodeFps;
  int64_t s = total_seconds % kSecondsPerMinute;
  int64_t m = total_seconds / kSecondsPerMinute % kMinutesPerHour;
  int64_t h = labels / (kLabelsPerMinute * kMinutesPerHour);
  return clock_text(h, m, s, drop_frame ? ';' : ':', f, 2);
}

int64_t frame_of_ms(int64_t ms) {
  // Multiplying before the single division keeps the fraction until the rounding: 1000 ms is 29.97
  // frames, hence frame 30.
  return divide_nearest(ms * kTimeBaseNumerator, kTimeBaseDenominator * kMsPerSecond);
}

int64_t ms_of_frame(int64_t frame) {
  // Rounding moves the moment by at most half a millisecond, far less than half of a 33.4 ms
  // frame, so frame_of_ms finds the same frame again: 30 gives 1001 ms, which gives 30.
  return divide_nearest(frame * kTimeBaseDenominator * kMsPerSecond, kTimeBaseNumerator);
}

}  // namespace tamrix
