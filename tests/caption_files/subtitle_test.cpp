// SRT and WebVTT: reading files into cues (numbering, separators, BOM, CR LF,
// tags, top placement, NOTE/STYLE/REGION, optional hours, every error and
// warning with its line), the written text, and writer -> reader round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caption_files/srt.h"
#include "caption_files/webvtt.h"

namespace tamrix {
namespace {

// A cue as "line@start-end[ top]: row | row" with styled spans in brackets.
std::string describe(const Cue& cue) {
  // The source line comes first, so a cue that reads correctly but from the wrong line still fails
  // the comparison. A cue without rows ends at the colon, as in "2@1000-2000:".
  std::string out = std::to_string(cue.source_line) + "@" + std::to_string(cue.start_ms) + "-" +
                    std::to_string(cue.end_ms) + (cue.top ? " top" : "") + ":";
  // The bar after each row makes the row count visible: two rows give ": Hello | there |", while
  // one row holding both words would have a single bar.
  for (const CueLine& line : cue.lines) {
    out += " ";
    for (const TextSpan& span : line.spans) {
      bool styled = span.italic || span.underline;
      // Plain spans are appended without marks, so two plain neighbours print the same as one
      // longer span. Styled neighbours stay apart, each in its own brackets.
      if (styled) {
        out += std::string("[") + (span.italic ? "i" : "") + (span.underline ? "u" : "") + ":";
      }
      out += span.text;
      if (styled) out += "]";
    }
    out += " |";
  }
  return out;
}

// Flattens a whole read result into one list, so a single comparison also catches a cue, error or
// warning that the case did not expect. Issues print their line number before the text.
std::vector<std::string> describe(const SubtitleReadResult& read) {
  std::vector<std::string> out;
  for (const Cue& cue : read.cues) out.push_back(describe(cue));
  for (const TextIssue& issue : read.errors) {
    out.push_back("error " + std::to_string(issue.line) + ": " + issue.text);
  }
  for (const TextIssue& issue : read.warnings) {
    out.push_back("warning " + std::to_string(issue.line) + ": " + issue.text);
  }
  return out;
}

// One input file and everything the reader must report for it. An empty section is simply absent
// from the expected list.
struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;  // cues, then errors, then warnings
};

TEST(SrtRead, Files) {
  const ReadCase kCases[] = {
      {"numbered, with BOM and CR LF",
       "\xEF\xBB\xBF"
       "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\nthere\r\n\r\n"
       "2\r\n00:00:03,000 --> 00:00:04,000\r\n<i>Bye</i>\r\n",
       {"2@1000-2500: Hello | there |", "7@3000-4000: [i:Bye] |"}},
      {"unnumbered, '.' for ',' and blank lines before",
       "\n\n00:00:01.000 --> 00:00:02.000\nA\n\n\n00:00:02.000-->00:00:03.000\nB\n",
       {"3@1000-2000: A |", "7@2000-3000: B |"}},
      {"a missing blank line starts the next cue at its number",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       {"2@1000-2000: A |", "5@3000-4000: B |"}},
      {"position text after the end time is ignored",
       "1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20 Y1:30 Y2:40\nA\n",
       {"2@1000-2000: A |"}},
      {"an8 and entities",
       "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Tom &amp; Jerry\n",
       {"2@1000-2000 top: Tom & Jerry |"}},
      {"a malformed timing line costs only its block",
       "1\n00:00:01,000 -> 00:00:02,000\nA\n\n2\n00:00:01 --> 00:00:02,000\nB\n\n"
       "3\n00:00:05,000 --> 00:00:06,000\nC\n",
       {"10@5000-6000: C |", "error 2: expected a timing line", "error 6: malformed timing line"}},
      {"text without a timing line",
       "Hello\nthere\n\n00:00:05,000 --> 00:00:06,000\nC\n",
       {"4@5000-6000: C |", "error 1: expected a timing line"}},
      {"a cue that ends before it starts is skipped with a warning",
       "1\n00:00:05,000 --> 00:00:04,000\nA\n\n2\n00:00:06,000 --> 00:00:06,000\nB\n",
       {"warning 2: cue skipped: it ends at or before its start",
        "warning 6: cue skipped: it ends at or before its start"}},
      {"a cue without text", "1\n00:00:01,000 --> 00:00:02,000\n\n", {"2@1000-2000:"}},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Order matters here: the list holds cues, then errors, then warnings, whatever order their
    // lines had in the file.
    EXPECT_EQ(describe(read_srt(c.text)), c.expected);
  }
}

TEST(WebvttRead, Files) {
  const ReadCase kCases[] = {
      {"header text, metadata, identifiers, optional hours, CR LF",
       "\xEF\xBB\xBFWEBVTT - a title\r\nKind: captions\r\n\r\n"
       "intro\r\n00:01.000 --> 00:02.500\r\nHello\r\n\r\n"
       "01:00:00.000 --> 01:00:01.000 align:start position:10%\r\n<u>Bye</u>\r\n",
       {"5@1000-2500: Hello |", "8@3600000-3601000: [u:Bye] |"}},
      {"NOTE, STYLE and REGION blocks skipped",
       "WEBVTT\n\nNOTE a note\nstill the note\n\nSTYLE\n::cue { color: red }\n\n"
       "REGION\nid:fred\n\nNOTE\n\n00:01.000 --> 00:02.000\nA\n",
       {"14@1000-2000: A |"}},
      {"line settings near the top",
       "WEBVTT\n\n00:01.000 --> 00:02.000 line:0\nA\n\n00:02.000 --> 00:03.000 "
       "line:10%,start\nB\n\n"
       "00:03.000 --> 00:04.000 line:1\nC\n\n00:04.000 --> 00:05.000 line:20%\nD\n",
       {"3@1000-2000 top: A |", "6@2000-3000 top: B |", "9@3000-4000 top: C |",
        "12@4000-5000 top: D |"}},
      {"line settings lower down",
       "WEBVTT\n\n00:01.000 --> 00:02.000 line:-1\nA\n\n00:02.000 --> 00:03.000 line:50%\nB\n\n"
       "00:03.000 --> 00:04.000 line:10\nC\n\n00:04.000 --> 00:05.000 line:85%,end\nD\n",
       {"3@1000-2000: A |", "6@2000-3000: B |", "9@3000-4000: C |", "12@4000-5000: D |"}},
      {"voice, class and timestamp tags stripped, an8 on top",
       "WEBVTT\n\n00:01.000 --> 00:03.000\n{\\an8}<v Bob>Hi <c.yellow>you</c></v>\n"
       "<00:02.000><i>later</i>\n",
       {"3@1000-3000 top: Hi you | [i:later] |"}},
      {"a line with --> begins the next cue",
       "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n00:02.000 --> 00:03.000\nB\n",
       {"3@1000-2000: A |", "5@2000-3000: B |"}},
      {"malformed timing, lone identifier, end before start",
       "WEBVTT\n\n00:01.000 --> 00:0x.000\nA\n\nlonely\n\n"
       "id\nnot a timing line\n\n00:05.000 --> 00:04.000\nB\n\n00:06.000 --> 00:07.000\nC\n",
       {"14@6000-7000: C |", "error 3: malformed timing line", "error 6: expected a timing line",
        "error 9: expected a timing line",
        "warning 11: cue skipped: it ends at or before its start"}},
      {"no header", "00:01.000 --> 00:02.000\nA\n", {"error 1: no WEBVTT header"}},
      {"a header word that only begins with WEBVTT",
       "WEBVTTX\n\n00:01.000 --> 00:02.000\nA\n",
       {"error 1: no WEBVTT header"}},
      {"empty", "", {"error 1: no WEBVTT header"}},
  };
  for (const ReadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(read_webvtt(c.text)), c.expected);
  }
}

// Leaves source_line at its default. The round-trip test relies on that default being 0, because
// it clears the field only in the cues it read back.
Cue make_cue(int64_t start, int64_t end, std::vector<CueLine> lines, bool top = false) {
  Cue cue;
  cue.start_ms = start;
  cue.end_ms = end;
  // The rows arrive by value, so they can be moved into the cue instead of being copied again.
  cue.lines = std::move(lines);
  cue.top = top;
  return cue;
}

TEST(SubtitleWrite, WritesTimesStylesEscapesAndPlacement) {
  // The number after the spans of a CueLine is its caption row. The first cue has rows 14 and 15,
  // the second has no row but is marked top, and the last has row 1 without being marked top.
  std::vector<Cue> cues = {
      make_cue(1000, 2500,
               {{{{"Tom ", false, false}, {"& Jerry", true, false}}, 14},
                {{{"<loud>", false, true}}, 15}}),
      make_cue(3723456, 3724000, {{{{"top", false, false}}}}, true),
      make_cue(5000, 6000, {}),  // no text: left out
      make_cue(7000, 8000, {{{{"row one", false, false}}, 1}}),
  };
  // The cue without text takes no number, so the cue at 7000 ms is number 3. SRT output shows only
  // the top flag, as {\an8}: row 1 of the last cue leaves no trace. 3723456 ms is 3600000 + 120000
  // + 3000 + 456, hence 01:02:03,456.
  EXPECT_EQ(write_srt(cues),
            "1\n00:00:01,000 --> 00:00:02,500\nTom <i>&amp; Jerry</i>\n<u>&lt;loud&gt;</u>\n\n"
            "2\n01:02:03,456 --> 01:02:04,000\n{\\an8}top\n\n"
            "3\n00:00:07,000 --> 00:00:08,000\nrow one\n\n");
  // Here placement becomes a line setting. The first cue takes the percentage of its first row,
  // 14, giving 79%. The top flag and row 1 both end up as line:10%.
  EXPECT_EQ(
      write_webvtt(cues),
      "WEBVTT\n\n"
      "00:00:01.000 --> 00:00:02.500 line:79%\nTom <i>&amp; Jerry</i>\n<u>&lt;loud&gt;</u>\n\n"
      "01:02:03.456 --> 01:02:04.000 line:10%\ntop\n\n"
      "00:00:07.000 --> 00:00:08.000 line:10%\nrow one\n\n");
}

TEST(SubtitleWrite, RowsMapToLinePercentsAndOnlyTheTopRowsReadAsTop) {
  EXPECT_EQ(webvtt_line_percent(1), 10);
  EXPECT_EQ(webvtt_line_percent(15), 85);
  for (int row = 1; row <= 15; ++row) {
    SCOPED_TRACE(row);
    // The cue is built with top false, so a true value after reading can come only from the
    // percentage written for its row.
    SubtitleReadResult read =
        read_webvtt(write_webvtt({make_cue(0, 1000, {{{{"x", false, false}}, row}})}));
    ASSERT_EQ(read.cues.size(), 1u);
    // The limit ties writer and reader together. The reader test takes line:20% as top, so row 3
    // must be written as a percentage the reader no longer counts as top. Changing either side can
    // break this.
    EXPECT_EQ(read.cues[0].top, row <= 2);
  }
}

TEST(SubtitleWrite, ReaderGivesTheWrittenCuesBack) {
  // The times cover the edges: a cue of 1 ms, one that ends exactly on a full minute, and one at
  // 360000000 ms, which is 100 hours and needs three hour digits.
  std::vector<Cue> cues = {
      make_cue(0, 1, {{{{"a & b < c > d", false, false}}}}),
      make_cue(1001, 2002,
               {{{{"it", true, false}, {"both", true, true}, {"u", false, true}}},
                {{{"second row", false, false}}}}),
      make_cue(59999, 60000, {{{{"{not an override}", false, false}}}}, true),
      // Text that spells an override once written (a fuzz finding: "{<>\}"
      // reads as "{\}") must come back as text.
      make_cue(60000, 61000, {{{{"{\\} and {\\an8}", false, false}}}}),
      // A line feed or CR read from a character reference ("&#xa;", another
      // fuzz finding) would end the line, or the block, once written raw.
      make_cue(61000, 62000, {{{{"\nfirst\nsecond\r", false, false}}}}),
      make_cue(360000000, 360000999, {{{{"\xC2\xA0nbsp and \xC3\xA9", false, false}}}}),
  };
  // A shared check for both formats. ASSERT_EQ returns from the lambda only, so a wrong cue count
  // stops the indexing below but still lets the second format run.
  auto same_cues = [&cues](const SubtitleReadResult& read) {
    EXPECT_TRUE(read.errors.empty());
    EXPECT_TRUE(read.warnings.empty());
    ASSERT_EQ(read.cues.size(), cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
      // Works on a copy because the cue read back carries its real line in the written file, which
      // the hand-built cue does not have.
      Cue back = read.cues[i];
      back.source_line = 0;
      // Comparing descriptions covers times, top, styles and text. The row number of a line is not
      // printed, so it is not compared.
      EXPECT_EQ(describe(back), describe(cues[i]));
    }
  };
  {
    SCOPED_TRACE("SRT");
    same_cues(read_srt(write_srt(cues)));
  }
  {
    SCOPED_TRACE("WebVTT");
    same_cues(read_webvtt(write_webvtt(cues)));
  }
}

}  // namespace
}  // namespace tamrix
