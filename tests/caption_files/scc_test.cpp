// SCC: reading the text into lines (and every error with its line), placing
// lines as frame-indexed pairs (order, overlap pushed later, words before the
// start, the parity and hour warnings), and writing pairs back so that
// reading and placing give the same pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "caption_files/scc.h"
#include "caption_files/timecode.h"

namespace tamrix {
namespace {

// Two zero characters, each with its top bit set for odd parity: the pair a frame carries when it
// has no caption data.
constexpr uint16_t kNull = 0x8080;

// The pairs of `length` frames: null but for the given (frame, word) pairs.
std::vector<uint16_t> pairs_with(size_t length, std::vector<std::pair<size_t, uint16_t>> words) {
  std::vector<uint16_t> pairs(length, kNull);
  // The frames index the vector directly, so each must be below `length`.
  for (auto [frame, word] : words) pairs[frame] = word;
  return pairs;
}

bool has_issue(const std::vector<TextIssue>& issues, int line, const std::string& text) {
  for (const TextIssue& issue : issues) {
    // The line must match exactly but the text only in part, so the cases can quote the telling
    // piece of a message and leave the rest of its wording free.
    if (issue.line == line && issue.text.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string describe(const std::vector<TextIssue>& issues) {
  std::string out;
  for (const TextIssue& issue : issues) {
    out += std::to_string(issue.line) + ": " + issue.text + "\n";
  }
  return out;
}

TEST(SccRead, TakesBomCrlfBlankLinesTabsAndSpaces) {
  // Line numbers count the blank lines and the header, so the two caption lines are 3 and 5. The
  // separator decides drop-frame for each line by itself: a semicolon in the first, a colon in the
  // second. One second is frame 30 either way, since drop-frame skips no label before the first
  // minute.
  std::string text =
      "\xEF\xBB\xBFScenarist_SCC V1.0\r\n\r\n"
      "00:00:01;00\t9420 9420 94AE\r\n\r\n"
      "00:00:02:00   c1c2  942f\r\n";
  SccReadResult read = read_scc(text);
  ASSERT_TRUE(read.ok) << read.error.text;
  ASSERT_EQ(read.lines.size(), 2u);
  EXPECT_EQ(read.lines[0].source_line, 3);
  EXPECT_EQ(read.lines[0].frame, 30);
  EXPECT_TRUE(read.lines[0].drop_frame);
  EXPECT_EQ(read.lines[0].words, (std::vector<uint16_t>{0x9420, 0x9420, 0x94ae}));
  EXPECT_EQ(read.lines[1].source_line, 5);
  EXPECT_EQ(read.lines[1].frame, 60);
  EXPECT_FALSE(read.lines[1].drop_frame);
  EXPECT_EQ(read.lines[1].words, (std::vector<uint16_t>{0xc1c2, 0x942f}));
  EXPECT_TRUE(read.warnings.empty());
}

TEST(SccRead, ErrorsNameTheirLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  const Case kCases[] = {
      {"", 1, "header"},
      {"\n\nScenarist_SCC V2.0\n", 3, "header"},
      {"00:00:00;00\t9420\n", 1, "header"},
      {"Scenarist_SCC V1.0\n\n00:00:00\t9420\n", 3, "timecode"},
      {"Scenarist_SCC V1.0\n\n9420 9420\n", 3, "timecode"},
      {"Scenarist_SCC V1.0\n\n00:00:00;00\t9420\n\n00:61:00;00\t9420\n", 5, "out of range"},
      {"Scenarist_SCC V1.0\n\n24:00:00;00\t9420\n", 3, "beyond 23:59:59"},
      {"Scenarist_SCC V1.0\r\n\r\n00:00:00;00\t942\r\n", 3, "\"942\""},
      {"Scenarist_SCC V1.0\n\n00:00:00;00\t9420 94200\n", 3, "\"94200\""},
      {"Scenarist_SCC V1.0\n\n00:00:00;00\t9420 94g0\n", 3, "\"94g0\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    SccReadResult read = read_scc(c.text);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.error.line, c.line);
    EXPECT_NE(read.error.text.find(c.says), std::string::npos) << read.error.text;
  }
}

TEST(SccRead, SkippedDropFrameLabelIsTheNextFrameWithAWarning) {
  SccReadResult read = read_scc("Scenarist_SCC V1.0\n\n00:01:00;00\t9420\n");
  ASSERT_TRUE(read.ok);
  // Drop-frame skips the labels ;00 and ;01 at this minute. The minute before it holds 60 * 30 =
  // 1800 frames, 0 to 1799, so the next frame, 1800, is the one labelled 00:01:00;02.
  EXPECT_EQ(read.lines[0].frame, 1800);
  EXPECT_TRUE(has_issue(read.warnings, 3, "00:01:00;02")) << describe(read.warnings);
}

struct PlaceCase {
  const char* name;
  std::vector<SccLine> lines;
  int64_t start;
  std::vector<uint16_t> pairs;
  size_t warning_count;
  std::vector<TextIssue> warnings;  // line and a piece of the text
};

TEST(SccPlace, LaysOutLinesAndReportsWhatItMoved) {
  std::vector<SccLine> fifteen_at_zero;
  // Fifteen lines of two words, all at frame 0, so line i has to move 2 * i frames. The first
  // stays and fourteen move: ten are reported singly, by 2 to 20 frames, and the last four
  // together, 22 + 24 + 26 + 28 = 100 frames. That makes 11 warnings.
  for (int i = 0; i < 15; ++i) fifteen_at_zero.push_back({3 + 2 * i, 0, true, {0x9420, 0x9420}});
  // In the start case, the words on frames 3 and 4 lie before frame 5 and go; the third lands on
  // pair 0, and frame 9 becomes pair 4. In the parity cases, 0x00 and 0x03 have an even number of
  // set bits and fail: 4 of 6 bytes is more than half and is reported, 2 of 4 is not.
  const PlaceCase kCases[] = {
      {"out of order lines go in timecode order",
       {{3, 10, true, {0xc1c2, 0xc3c4}}, {5, 2, true, {0x942c}}},
       0,
       pairs_with(12, {{2, 0x942c}, {10, 0xc1c2}, {11, 0xc3c4}}),
       0,
       {}},
      {"equal timecodes keep file order, the second pushed",
       {{3, 4, true, {0x9420}}, {5, 4, true, {0x942f}}},
       0,
       pairs_with(6, {{4, 0x9420}, {5, 0x942f}}),
       1,
       {{5, "pushed 1 frame later, behind the words of line 3"}}},
      {"a line inside the words before it is pushed behind them",
       {{3, 0, true, {0x9420, 0xc1c2, 0xc3c4, 0x942f}}, {5, 2, true, {0x94ae, 0x94ae}}},
       0,
       pairs_with(6,
                  {{0, 0x9420}, {1, 0xc1c2}, {2, 0xc3c4}, {3, 0x942f}, {4, 0x94ae}, {5, 0x94ae}}),
       1,
       {{5, "pushed 2 frames later, behind the words of line 3"}}},
      {"a line right behind the words before it stays",
       {{3, 0, true, {0x9420, 0x9420}}, {5, 2, true, {0x942f}}},
       0,
       pairs_with(3, {{0, 0x9420}, {1, 0x9420}, {2, 0x942f}}),
       0,
       {}},
      {"words before the start are dropped",
       {{3, 3, true, {0x9420, 0xc1c2, 0xc3c4, 0x942f}}, {5, 9, true, {0x942c}}},
       5,
       pairs_with(5, {{0, 0xc3c4}, {1, 0x942f}, {4, 0x942c}}),
       1,
       {{3, "dropped 2 words on 1 line before the start 00:00:00;05"}}},
      {"after ten pushed lines only a total",
       fifteen_at_zero,
       0,
       std::vector<uint16_t>(30, 0x9420),
       11,
       {{5, "pushed 2 frames"},
        {7, "pushed 4 frames"},
        {23, "pushed 20 frames"},
        {0, "and 4 more lines pushed later, 100 frames in all"}}},
      {"a first caption an hour after the start is suspicious",
       {{3, kDropFramesPerHour, true, {0x9420}}},
       0,
       pairs_with(kDropFramesPerHour + 1, {{kDropFramesPerHour, 0x9420}}),
       1,
       {{3, "--start 01:00:00;00"}}},
      {"two hours after an hour start is suspicious too",
       {{3, 3 * kDropFramesPerHour, true, {0x9420}}},
       kDropFramesPerHour,
       pairs_with(2 * kDropFramesPerHour + 1, {{2 * kDropFramesPerHour, 0x9420}}),
       1,
       {{3, "lies 02:00:00;00 after the start"}}},
      {"an hour start takes that file",
       {{3, kDropFramesPerHour + 1, true, {0x9420}}},
       kDropFramesPerHour,
       pairs_with(2, {{1, 0x9420}}),
       0,
       {}},
      {"mostly bad parity is reported once",
       {{3, 0, true, {0x0000, 0x9420}}, {5, 2, true, {0x0303}}},
       0,
       {0x0000, 0x9420, 0x0303},
       1,
       {{0, "4 of 6 bytes fail odd parity"}}},
      {"half bad parity is not", {{3, 0, true, {0x9400, 0x0080}}}, 0, {0x9400, 0x0080}, 0, {}},
      {"lines without words place nothing", {{3, 5, true, {}}}, 0, {}, 0, {}},
  };
  for (const PlaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SccPlacement placement = place_scc(c.lines, c.start);
    EXPECT_EQ(placement.pairs, c.pairs);
    // The exact count catches a warning too many, which the search for the expected ones below
    // would not notice.
    EXPECT_EQ(placement.warnings.size(), c.warning_count) << describe(placement.warnings);
    for (const TextIssue& expected : c.warnings) {
      EXPECT_TRUE(has_issue(placement.warnings, expected.line, expected.text))
          << "missing " << expected.line << ": " << expected.text << "\n"
          << describe(placement.warnings);
    }
  }
}

TEST(SccWrite, WritesRunsAsLinesWithTheirTimecodes) {
  // Nulls are not written, so the gap splits the words into two lines. Frame 1801 is labelled
  // 00:01:00;03 because two labels are skipped at the minute. Counted non-drop from a start of 30
  // it is frame 1831, one past 61 seconds, so 00:01:01:01.
  std::vector<uint16_t> pairs = pairs_with(1802, {{1, 0x9420}, {2, 0xc1c2}, {1801, 0x942f}});
  EXPECT_EQ(write_scc(pairs),
            "Scenarist_SCC V1.0\n\n"
            "00:00:00;01\t9420 c1c2\n\n"
            "00:01:00;03\t942f\n");
  EXPECT_EQ(write_scc(pairs, 30, false),
            "Scenarist_SCC V1.0\n\n"
            "00:00:01:01\t9420 c1c2\n\n"
            "00:01:01:01\t942f\n");
  EXPECT_EQ(write_scc({}), "Scenarist_SCC V1.0\n");
}

uint64_t test_seed() {
  // A static set by a lambda runs once, so all callers in the process share one seed and it is
  // printed a single time. Base 0 lets the variable be given in decimal or, with 0x, in hex.
  static const uint64_t seed = [] {
    const char* text = std::getenv("TAMRIX_TEST_SEED");
    uint64_t value = text != nullptr && *text != '\0'
                         ? std::strtoull(text, nullptr, 0)
                         : uint64_t{std::random_device{}()} << 32 | std::random_device{}();
    std::printf("caption_files seed %llu (set TAMRIX_TEST_SEED to replay)\n",
                static_cast<unsigned long long>(value));
    return value;
  }();
  return seed;
}

TEST(SccWrite, ReadingAndPlacingTheTextGivesThePairsBack) {
  const uint64_t seed = test_seed();
  // The standard fixes this generator's sequence, and the values below are taken from it with a
  // plain remainder and not through a distribution, whose results may differ between libraries. A
  // seed therefore replays the same rounds.
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + " of seed " + std::to_string(seed));
    size_t length = rng() % 3000;
    int null_percent = static_cast<int>(rng() % 100);
    std::vector<uint16_t> pairs(length);
    for (uint16_t& pair : pairs) {
      // The words are random bits, so many fail parity; reading and placing must hand them back
      // unchanged all the same.
      pair = static_cast<int>(rng() % 100) < null_percent ? kNull : static_cast<uint16_t>(rng());
    }
    // Starting below 23 hours leaves a full hour of room: the at most 2999 frames that follow
    // cannot reach 24:00:00, which read_scc refuses.
    int64_t start = static_cast<int64_t>(rng() % (23 * kDropFramesPerHour));
    bool drop = rng() % 2 == 0;

    SccReadResult read = read_scc(write_scc(pairs, start, drop));
    ASSERT_TRUE(read.ok) << read.error.line << ": " << read.error.text;
    EXPECT_TRUE(read.warnings.empty()) << describe(read.warnings);
    SccPlacement placement = place_scc(read.lines, start);
    while (!pairs.empty() && pairs.back() == kNull) pairs.pop_back();
    // Nulls at the end have no trace in the text and are taken off the expected pairs first. Nulls
    // at the beginning do come back, as the distance from `start` to the first line.
    ASSERT_EQ(placement.pairs, pairs);
  }
}

}  // namespace
}  // namespace tamrix
