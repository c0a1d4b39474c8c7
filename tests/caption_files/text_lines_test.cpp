// The shared text layer: line splitting (BOM, CR LF, CR), clock times, and
// cue text markup read into styled rows and written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caption_files/text_lines.h"

namespace tamrix {
namespace {

// A row as "text" for plain spans, "[i:text]", "[u:text]", "[iu:text]" for styled.
std::string describe(const CueLine& line) {
  // Builds one string per row, so tests can compare text and styling together without looking at
  // the spans one by one.
  std::string out;
  for (const TextSpan& span : line.spans) {
    // Plain text goes in unmarked, so neighbouring plain spans are not told apart. Each styled
    // span gets its own brackets, so "[i:ab]" also shows that a and b share one span.
    if (!span.italic && !span.underline) {
      out += span.text;
    } else {
      out += std::string("[") + (span.italic ? "i" : "") + (span.underline ? "u" : "") + ":" +
             span.text + "]";
    }
  }
  return out;
}

TEST(SplitLines, DropsTheBomAndTakesEveryLineEnd) {
  // CR LF counts as one line end, the doubled LF leaves an empty third line, and a lone CR ends
  // "c". The final LF does not open a sixth line. The BOM literal stands alone because "a" is a
  // hex digit and would be read as part of the last escape.
  std::vector<TextLine> lines = split_lines(
      "\xEF\xBB\xBF"
      "a\r\nb\n\nc\rd\n");
  ASSERT_EQ(lines.size(), 5u);
  const char* kTexts[] = {"a", "b", "", "c", "d"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Numbers start at 1 and count empty lines too, which keeps them usable as positions in error
    // messages.
    EXPECT_EQ(lines[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(lines[i].text, kTexts[i]);
  }
  // A last line without a line end still counts, but empty input gives no lines at all rather than
  // one empty line.
  EXPECT_EQ(split_lines("x").size(), 1u);
  EXPECT_TRUE(split_lines("").empty());
}

TEST(ClockTime, ParsesWithCommaOrPointAndOptionalHours) {
  struct Case {
    const char* text;
    bool hours_optional;
    int64_t ms;  // -1: refused
  };
  // Hours may have one, two or three digits, while minutes and seconds need exactly two and must
  // stay below 60, and the fraction needs exactly three. "02:03.456" is 2 * 60000 + 3456 = 123456
  // ms, but only where hours may be left out.
  const Case kCases[] = {
      {"01:02:03,456", false, 3723456}, {"01:02:03.456", false, 3723456},
      {"1:02:03,456", false, 3723456},  {"100:00:00,000", false, 360000000},
      {"02:03.456", true, 123456},      {"02:03.456", false, -1},
      {"01:60:00,000", false, -1},      {"01:00:60,000", false, -1},
      {"01:02:03,45", false, -1},       {"01:02:03", false, -1},
      {"01:02:03,4567", false, -1},     {"1:2:03,456", false, -1},
      {"00:01:02:03,456", true, -1},    {"", true, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<int64_t> ms = parse_clock_time(c.text, c.hours_optional);
    // A refused time has no value and turns into -1, which cannot clash with an accepted time in
    // the table, as none is negative.
    EXPECT_EQ(ms.value_or(-1), c.ms);
  }
  // Hours are padded to two digits but not cut to two, so 360000000 ms prints as 100 hours.
  EXPECT_EQ(format_clock_time(3723456, ','), "01:02:03,456");
  EXPECT_EQ(format_clock_time(7, '.'), "00:00:00.007");
  EXPECT_EQ(format_clock_time(360000000, '.'), "100:00:00.000");
}

TEST(CueMarkup, StylesTagsOverridesAndEntities) {
  struct Case {
    const char* name;
    std::vector<std::string_view> text;
    std::vector<std::string> rows;
    bool top;
  };
  // Italic and underline are tracked separately, so overlapping tags work without proper nesting.
  // Repeated tags need as many closings: in "<i><i>a</i>b</i>c" the first </i> leaves b italic. An
  // open style carries into the next row. Unknown entities and &#xD800;, a surrogate and not a
  // character, stay as written.
  const Case kCases[] = {
      {"plain", {"plain text"}, {"plain text"}, false},
      {"italic then plain", {"<i>it</i> and"}, {"[i:it] and"}, false},
      {"tags in capitals", {"<I>it</I><U>u</U>"}, {"[i:it][u:u]"}, false},
      {"overlapping tags", {"<i>a<u>b</i>c</u>d"}, {"[i:a][iu:b][u:c]d"}, false},
      {"nested same tag", {"<i><i>a</i>b</i>c"}, {"[i:ab]c"}, false},
      {"unclosed tag runs to the end of the cue", {"<i>one", "two"}, {"[i:one]", "[i:two]"}, false},
      {"stray closing tag", {"</i>stray"}, {"stray"}, false},
      {"class on a style tag", {"<i.loud>x</i>"}, {"[i:x]"}, false},
      {"other tags stripped",
       {"<b>bold</b> <font color=\"red\">red</font> <c.yellow>c</c> <v Bob>hi</v><00:01.000>!"},
       {"bold red c hi!"},
       false},
      {"an8 puts it on top", {"{\\an8}Top"}, {"Top"}, true},
      {"an7 too", {"{\\an7}x"}, {"x"}, true},
      {"an9 too, on a later line", {"x", "{\\an9}y"}, {"x", "y"}, true},
      {"an2 stays at the bottom", {"{\\an2}x"}, {"x"}, false},
      {"other overrides stripped", {"{\\pos(10,20)\\b1}x"}, {"x"}, false},
      {"entities",
       {"a &amp; b &lt;c&gt; d&nbsp;e &#65;&#x42;&#233;&#x1F600; &bogus; &#xD800; & end"},
       {"a & b <c> d\xC2\xA0"
        "e AB\xC3\xA9\xF0\x9F\x98\x80 &bogus; &#xD800; & end"},
       false},
      {"a lone < is text", {"a < b"}, {"a < b"}, false},
      {"a row left without text is dropped", {"<i>", "text</i>", "{\\an8}"}, {"[i:text]"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CueText parsed = parse_cue_text(c.text);
    std::vector<std::string> rows;
    for (const CueLine& line : parsed.lines) rows.push_back(describe(line));
    EXPECT_EQ(rows, c.rows);
    // The top flag belongs to the whole cue, so an override counts from a later row and even from
    // a row that is dropped for having no text.
    EXPECT_EQ(parsed.top, c.top);
  }
}

TEST(CueMarkup, WrittenRowsNestProperlyAndReadBack) {
  struct Case {
    CueLine line;
    const char* text;
  };
  // Underline is written inside italic, so a change of italic closes and reopens it. Going from c
  // (both) to d (underline only) gives "</u></i><u>d", which keeps the tags nested although the
  // underline runs on.
  const Case kCases[] = {
      {{{{"a", false, false},
         {"b", true, false},
         {"c", true, true},
         {"d", false, true},
         {"e", false, false}}},
       "a<i>b<u>c</u></i><u>d</u>e"},
      {{{{"a", false, true}, {"b", true, true}, {"c", false, true}}},
       "<u>a</u><i><u>b</u></i><u>c</u>"},
      {{{{"x<&>", true, false}}}, "<i>x&lt;&amp;&gt;</i>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_cue_line(c.line), c.text);
    CueText back = parse_cue_text({c.text});
    // Stops before lines[0] is read if the row was lost or split.
    ASSERT_EQ(back.lines.size(), 1u);
    EXPECT_EQ(describe(back.lines[0]), describe(c.line));
  }
}

}  // namespace
}  // namespace tamrix
