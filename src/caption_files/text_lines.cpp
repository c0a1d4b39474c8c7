/*
 * Holds the text handling that subtitle and caption readers and writers share: splitting input
 * into numbered lines, reading and printing clock times, and turning cue markup into styled spans
 * and back. Timing lines are cut at the arrow and each side is parsed as a clock time. Cue text is
 * scanned once per row, with literal characters gathered until a style tag changes the current
 * style. Line splitting, trimming and timing settings hand out views into the caller's text, so
 * that text must outlive them.
 */
#include "caption_files/text_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tamrix {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";  // EF BB BF, U+FEFF in UTF-8
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMinutesPerHour = 60;
constexpr size_t kMaxHourDigits = 9;     // keeps the arithmetic far from overflow
constexpr size_t kMaxEntityLength = 10;  // "&#x10FFFF;" is the longest we decode
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateLast = 0xDFFF;
constexpr std::string_view kTimingArrow = "-->";
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";  // U+00A0 in UTF-8

// False for empty text, so callers need no check of their own for a missing field.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Checks nothing: the text must have passed all_digits and be short enough for the result to fit.
int64_t digits_value(std::string_view text) {
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// UTF-8: 0xxxxxxx, 110xxxxx 10xxxxxx, 1110xxxx 10xxxxxx 10xxxxxx, or
// 11110xxx and three 10xxxxxx; six payload bits in each continuation byte.
constexpr uint32_t kOneByteLimit = 0x80;
constexpr uint32_t kTwoByteLimit = 0x800;
constexpr uint32_t kThreeByteLimit = 0x10000;
constexpr uint32_t kLeadTwo = 0xC0;              // 110xxxxx
constexpr uint32_t kLeadThree = 0xE0;            // 1110xxxx
constexpr uint32_t kLeadFour = 0xF0;             // 11110xxx
constexpr uint32_t kContinuation = 0x80;         // 10xxxxxx
constexpr uint32_t kContinuationPayload = 0x3F;  // its six low bits
constexpr int kContinuationBits = 6;

// Writes the lead byte with the top bits, then the rest six bits at a time, highest first. U+00E9
// gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. The caller has to rule out surrogates and values
// above kMaxCodePoint.
void append_utf8(std::string& out, uint32_t code) {
  int continuations;
  if (code < kOneByteLimit) {
    out += static_cast<char>(code);
    return;
  } else if (code < kTwoByteLimit) {
    out += static_cast<char>(kLeadTwo | code >> kContinuationBits);
    continuations = 1;
  } else if (code < kThreeByteLimit) {
    out += static_cast<char>(kLeadThree | code >> 2 * kContinuationBits);
    continuations = 2;
  } else {
    out += static_cast<char>(kLeadFour | code >> 3 * kContinuationBits);
    continuations = 3;
  }
  for (int i = continuations - 1; i >= 0; --i) {
    out +=
        static_cast<char>(kContinuation | (code >> i * kContinuationBits & kContinuationPayload));
  }
}

// The text an entity body (between '&' and ';') stands for, if we know it.
std::optional<std::string> decode_entity(std::string_view body) {
  if (body == "amp") return "&";
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  if (body == "nbsp") return std::string(kNoBreakSpace);
  // A character reference needs '#' and at least one more character, which also makes body[1]
  // valid below.
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint32_t code = 0;
  for (char c : digits) {
    int digit;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = c - '0';
    } else if (hex && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    // Tested after every digit, so `code` is at most 0x10FFFF before the next multiplication and
    // can't overflow 32 bits, however many digits follow.
    if (code > kMaxCodePoint) return std::nullopt;
  }
  // NUL and surrogates are refused; parse_cue_text then keeps the reference as literal text.
  if (code == 0 || (code >= kSurrogateFirst && code <= kSurrogateLast)) return std::nullopt;
  std::string out;
  append_utf8(out, code);
  return out;
}

// The lower-case name of a tag body such as "/i", "c.yellow", "v Bob".
std::string tag_name(std::string_view body) {
  // Stops at the first character that is not a letter or digit, so "c.yellow" gives "c" and
  // classes or annotations don't matter. The caller removes a leading '/' first, otherwise the
  // name would be empty.
  std::string name;
  for (char c : body) {
    if (!std::isalnum(static_cast<unsigned char>(c))) break;
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// Depths rather than flags: in nested <i> tags the text stays italic until the outermost one is
// closed.
struct Styles {
  int italic = 0;     // open <i> tags
  int underline = 0;  // open <u> tags
};

void append_span(CueLine& line, const std::string& text, const Styles& styles) {
  if (text.empty()) return;
  bool italic = styles.italic > 0;
  bool underline = styles.underline > 0;
  // Text in the same style as the last span joins it, so "<i>a</i><i>b</i>" becomes one italic
  // span "ab".
  if (!line.spans.empty() && line.spans.back().italic == italic &&
      line.spans.back().underline == underline) {
    line.spans.back().text += text;
  } else {
    line.spans.push_back(TextSpan{text, italic, underline});
  }
}

// Works on source characters one at a time, so the '&' of an entity just written is never escaped
// again.
void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '\n' || c == '\r') {
      // Read from a character reference; raw, it would end the line.
      out += c == '\n' ? "&#10;" : "&#13;";
    } else {
      out += c;
    }
  }
}

}  // namespace

// `width` is a minimum: 7 at width 2 gives "07", while 100 is printed in full.
std::string zero_padded(int64_t value, size_t width) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*lld", static_cast<int>(width),
                static_cast<long long>(value));
  return digits;
}

std::string clock_text(int64_t hours, int64_t minutes, int64_t seconds, char separator,
                       int64_t fraction, size_t fraction_digits) {
  std::string text = zero_padded(hours, 2);
  text += ':';
  text += zero_padded(minutes, 2);
  text += ':';
  text += zero_padded(seconds, 2);
  text += separator;
  text += zero_padded(fraction, fraction_digits);
  return text;
}

std::vector<TextLine> split_lines(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  std::vector<TextLine> lines;
  size_t begin = 0;
  int number = 1;
  while (begin < text.size()) {
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) {
      lines.push_back(TextLine{number, text.substr(begin)});
      break;
    }
    lines.push_back(TextLine{number++, text.substr(begin, end - begin)});
    begin = end + 1;
    // CR LF counts as one line end; otherwise line numbers in such files would run at twice the
    // pace.
    if (text[end] == '\r' && begin < text.size() && text[begin] == '\n') ++begin;
  }
  return lines;
}

// Only spaces and tabs are blank; a no-break space counts as text.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Returns milliseconds, or nothing if any part is off. "01:02:03,004" is (1 * 60 + 2) * 60 + 3 =
// 3723 seconds, so 3723004. Outer spaces are not accepted, so callers trim first.
std::optional<int64_t> parse_clock_time(std::string_view text, bool hours_optional) {
  size_t fraction = text.find_first_of(",.");
  if (fraction == std::string_view::npos) return std::nullopt;
  std::string_view millis = text.substr(fraction + 1);
  std::string_view clock = text.substr(0, fraction);
  if (millis.size() != 3 || !all_digits(millis)) return std::nullopt;

  std::string_view fields[3];
  int count = 0;
  size_t begin = 0;
  while (true) {
    size_t colon = clock.find(':', begin);
    // Must come before the store: a fourth field would be written past the end of `fields`.
    if (count == 3) return std::nullopt;
    fields[count++] = clock.substr(begin, colon == std::string_view::npos ? colon : colon - begin);
    if (colon == std::string_view::npos) break;
    begin = colon + 1;
  }
  if (count < 2 || (count == 2 && !hours_optional)) return std::nullopt;
  std::string_view hours = count == 3 ? fields[0] : std::string_view("0");
  // Counted from the right, so minutes and seconds are found whether or not there is an hours
  // field.
  std::string_view minutes = fields[count - 2];
  std::string_view seconds = fields[count - 1];
  if (!all_digits(hours) || hours.size() > kMaxHourDigits) return std::nullopt;
  if (minutes.size() != 2 || !all_digits(minutes)) return std::nullopt;
  if (seconds.size() != 2 || !all_digits(seconds)) return std::nullopt;
  int64_t m = digits_value(minutes);
  int64_t s = digits_value(seconds);
  if (m >= kMinutesPerHour || s >= kSecondsPerMinute) return std::nullopt;
  int64_t total_seconds = (digits_value(hours) * kMinutesPerHour + m) * kSecondsPerMinute + s;
  return total_seconds * kMsPerSecond + digits_value(millis);
}

std::string format_clock_time(int64_t ms, char separator) {
  // Negative times print as zero, since the divisions below would give negative parts.
  if (ms < 0) ms = 0;
  int64_t total_seconds = ms / kMsPerSecond;
  int64_t seconds = total_seconds % kSecondsPerMinute;
  int64_t minutes = total_seconds / kSecondsPerMinute % kMinutesPerHour;
  int64_t hours = total_seconds / (kSecondsPerMinute * kMinutesPerHour);
  return clock_text(hours, minutes, seconds, separator, ms % kMsPerSecond, 3);
}

std::optional<CueTiming> parse_cue_timing(std::string_view line, bool hours_optional) {
  size_t arrow = line.find(kTimingArrow);
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view after = trim(line.substr(arrow + kTimingArrow.size()));
  // Without a blank, find_first_of gives npos and the minimum takes the whole rest as the end
  // time.
  size_t end_length = std::min(after.find_first_of(" \t"), after.size());
  auto start = parse_clock_time(trim(line.substr(0, arrow)), hours_optional);
  auto end = parse_clock_time(after.substr(0, end_length), hours_optional);
  if (!start || !end) return std::nullopt;
  // What follows the end time is returned unparsed: after "00:02.000 line:0" the settings are
  // "line:0".
  return CueTiming{*start, *end, trim(after.substr(end_length))};
}

bool has_timing_arrow(std::string_view line) {
  return line.find(kTimingArrow) != std::string_view::npos;
}

TextIssue timing_line_error(const TextLine& line) {
  // Any arrow in the line suggests that a timing line was meant, and this picks the message to
  // match.
  return {line.number, has_timing_arrow(line.text) ? "malformed timing line" : "expected a timing line"};
}

bool is_number_line(std::string_view line) { return all_digits(trim(line)); }

// Yields the rows that have text, plus whether an override asks for the top. Markup that isn't
// complete within its own row, such as '<' without '>', falls through to the end of the loop and
// is kept as literal text.
CueText parse_cue_text(const std::vector<std::string_view>& lines) {
  CueText result;
  // Declared outside the row loop, so a tag opened on one row still styles the rows after it.
  Styles styles;
  for (std::string_view text : lines) {
    CueLine line;
    std::string pending;  // literal text in the current styles
    size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '<') {
        size_t close = text.find('>', i + 1);
        if (close != std::string_view::npos) {
          std::string_view body = text.substr(i + 1, close - i - 1);
          bool closing = !body.empty() && body[0] == '/';
          std::string name = tag_name(closing ? body.substr(1) : body);
          int* depth = name == "i" ? &styles.italic : name == "u" ? &styles.underline : nullptr;
          if (depth != nullptr) {
            // The text gathered so far belongs to the old style and has to be stored before the
            // depth changes.
            append_span(line, pending, styles);
            pending.clear();
            if (!closing) {
              ++*depth;
            } else if (*depth > 0) {
              --*depth;
            }
          }
          // Tags other than i and u are dropped too, while the text between them stays and the
          // span isn't split.
          i = close + 1;
          continue;
        }
      } else if (c == '{' && i + 1 < text.size() && text[i + 1] == '\\') {
        size_t close = text.find('}', i + 1);
        if (close != std::string_view::npos) {
          std::string_view body = text.substr(i + 1, close - i - 1);
          // Each of these three codes sets `top`, and no other code clears it. The override itself
          // is always dropped from the text.
          for (std::string_view top_code : {"\\an7", "\\an8", "\\an9"}) {
            if (body.find(top_code) != std::string_view::npos) result.top = true;
          }
          i = close + 1;
          continue;
        }
      } else if (c == '&') {
        size_t semicolon = text.find(';', i + 1);
        // The length limit keeps a plain '&' from being paired with a semicolon far along the row.
        if (semicolon != std::string_view::npos && semicolon - i <= kMaxEntityLength) {
          if (auto decoded = decode_entity(text.substr(i + 1, semicolon - i - 1))) {
            pending += *decoded;
            i = semicolon + 1;
            continue;
          }
        }
      }
      pending += c;
      ++i;
    }
    append_span(line, pending, styles);
    // Tested after tags and overrides are gone, so a row of markup alone is left out, though its
    // tags still affect later rows.
    if (!is_blank(plain_text(line))) result.lines.push_back(std::move(line));
  }
  return result;
}

std::string format_cue_line(const CueLine& line) {
  // <i> always outside <u>: any change of italics inside an underline closes
  // the underline first and reopens it after.
  std::string out;
  bool italic = false;
  bool underline = false;
  for (const TextSpan& span : line.spans) {
    if (span.text.empty()) continue;
    // Closing comes before opening, inner tag first. Italic "a", italic underlined "b" and
    // underlined "c" give <i>a<u>b</u></i><u>c</u>.
    if (underline && (!span.underline || italic != span.italic)) {
      out += "</u>";
      underline = false;
    }
    if (italic && !span.italic) {
      out += "</i>";
      italic = false;
    }
    if (span.italic && !italic) {
      out += "<i>";
      italic = true;
    }
    if (span.underline && !underline) {
      out += "<u>";
      underline = true;
    }
    escape_into(out, span.text);
  }
  if (underline) out += "</u>";
  if (italic) out += "</i>";
  // Text that reads "{\" would come back as the start of an override and be
  // dropped: its backslash goes out as a character reference.
  for (size_t at = out.find("{\\"); at != std::string::npos; at = out.find("{\\", at + 1)) {
    // Runs over the finished row, so it also catches a brace and backslash from two spans joined
    // without a tag. The text {\an8} goes out as {&#92;an8}, which parse_cue_text decodes to the
    // same characters without setting `top`.
    out.replace(at + 1, 1, "&#92;");
  }
  return out;
}

}  // namespace tamrix
