/*
 * Drives the program from a table of commands. run_command_line picks the entry named by the first
 * argument; run_command sorts the remaining arguments into options and operands, checks them
 * against that entry, and only then calls its runner with the filled Invocation. A runner
 * therefore starts with the right number of operands and with options its command knows, but has
 * to check free text values itself. Messages gives errors, warnings and usage errors one form, and
 * the help texts are printed exactly as they stand in the table.
 */
#include "tamrix_cc/cli.h"

#include <algorithm>
#include <optional>

#include "tamrix_cc/commands.h"
#include "tamrix_cc/io.h"

namespace tamrix::cc {
namespace {

// The same limit is built into value_problem, as its two-character length test and as the "1 to
// 99" of its message, so the three change together.
constexpr int kMaxTitleSetNumber = 99;

// The kind decides two things in run_command: whether the option takes a value at all, and which
// test value_problem puts that value to.
enum class ValueKind {
  kNone,         // a flag
  kChoice,       // one of `choices`
  kText,         // anything; the command checks it
  kTitleNumber,  // 1 to kMaxTitleSetNumber
};

// The name includes its dashes, since it is compared with the argument as typed. Only kChoice
// reads the choices; the other kinds leave them empty. The views point at string literals, which
// outlive the table.
struct OptionDef {
  std::string_view name;
  ValueKind kind = ValueKind::kNone;
  std::vector<std::string_view> choices;
};

using Runner = int (*)(const Invocation&, Context&);

// The operand names are placeholders: their number is the number of operands required, and a
// missing one is reported by its name here. What the runner returns becomes the exit status.
struct CommandDef {
  std::string_view name;
  std::vector<std::string_view> operands;
  std::vector<OptionDef> options;
  Runner run;
  std::string_view help;
};

// The text starts right behind the opening parenthesis and ends with its own newline, because
// write_out adds nothing. The commands are listed here by hand as well as in commands(), so a new
// one has to go into both.
constexpr std::string_view kGeneralHelp =
    R"(Usage: tamrix-cc COMMAND [OPTION]... OPERAND...
       tamrix-cc COMMAND --help
       tamrix-cc --help | --version

Makes caption source files (.bin) for tamrix from SCC, SRT and WebVTT files,
and reads the line-21 captions of MPEG-1/2 video back out.

Commands:
  from-scc CAPTIONS.scc OUT.bin   SCC caption words to a caption source file
  from-srt SUBTITLES.srt OUT.bin  SRT subtitles to pop-on captions
  from-vtt SUBTITLES.vtt OUT.bin  WebVTT subtitles to pop-on captions
  extract VIDEO OUT.bin           the caption pairs of a video, as a .bin
  info VIDEO                      what captions a video carries, and where
  to-scc IN OUT.scc               the caption pairs of a .bin or a video as SCC
  to-srt IN OUT.srt               the captions of a .bin or a video as SRT
  to-vtt IN OUT.vtt               the captions of a .bin or a video as WebVTT

A caption source file holds a 4-byte header, then one line-21 byte pair per
frame at 30000/1001 frames a second: pair k belongs to frame k.
VIDEO is an MPEG-1/2 video elementary stream, a program stream (VOB, .mpg)
or a VIDEO_TS folder; IN is a video or a .bin, told apart by its content.
A name of - is standard input or standard output. An output is written whole
or not at all, and never over one of the inputs.

Exit status: 0 done; 1 a bad or unreadable input, or a failed write;
2 a usage error.
)";

// The form of both values is described only here: the table has them as free text, so the parser
// lets any timecode or file name through to the command.
constexpr std::string_view kFromSccHelp =
    R"(Usage: tamrix-cc from-scc [OPTION]... CAPTIONS.scc OUT.bin

Lays the words of a Scenarist SCC file out as a caption source file: the
first word of a line goes on the frame its timecode names, the next ones on
the frames after it; frames without a word get the null pair 80 80. A line
that starts before the words of the line before have ended is moved behind
them, with a warning.

Options:
  --start TIMECODE    the timecode of the video's first frame: HH:MM:SS;FF
                      (drop-frame) or HH:MM:SS:FF (non-drop); words before
                      it are dropped. Default 00:00:00;00
  --start-from VIDEO  the time code of VIDEO's first GOP header instead
  --help              this text
)";

// A raw string keeps the backslash of {\an8} as it is; in an ordinary literal \a would become a
// control character.
constexpr std::string_view kFromSrtHelp =
    R"(Usage: tamrix-cc from-srt [OPTION]... SUBTITLES.srt OUT.bin

Turns SRT subtitles into pop-on line-21 captions in a caption source file,
one pair a frame from frame 0 (time 00:00:00,000). Text is wrapped to 32
columns and centred, at most 4 rows a caption, at the bottom of the screen;
{\an8} puts a cue at the top; <i> and <u> are kept. Characters that line 21
lacks are replaced and listed in a warning. A block that cannot be read is
an error: nothing is written.

Options:
  --channel 1|2   the data channel: 1 for CC1 (default), 2 for CC2
  --help          this text
)";

// The channel option shares its definition with from-srt, so the two descriptions of it have to
// agree.
constexpr std::string_view kFromVttHelp =
    R"(Usage: tamrix-cc from-vtt [OPTION]... SUBTITLES.vtt OUT.bin

Turns WebVTT subtitles into pop-on line-21 captions, as from-srt does. A cue
with line: at 20% or less (or a line number 0 to 3) goes at the top of the
screen. NOTE, STYLE and REGION blocks are skipped. A missing WEBVTT header
or a block that cannot be read is an error: nothing is written.

Options:
  --channel 1|2   the data channel: 1 for CC1 (default), 2 for CC2
  --help          this text
)";

constexpr std::string_view kExtractHelp =
    R"(Usage: tamrix-cc extract [OPTION]... VIDEO OUT.bin

Reads the caption pairs of a video's DVD caption records (or, in GOPs
without them, its A/53 picture user data) in stream order and writes them
as a caption source file, null pairs at its end dropped. For a stream that
tamrix captioned with one pair a frame, that is the .bin that went in.

Options:
  --field 1|2   the line-21 field: 1 (default; CC1, CC2) or 2 (CC3, CC4, XDS)
  --title N     the title set of a VIDEO_TS folder (default: its first)
  --help        this text
)";

// Scripts that read the --json output have this list as their description of it, so a change to
// the keys belongs here too.
constexpr std::string_view kInfoHelp =
    R"(Usage: tamrix-cc info [OPTION]... VIDEO

Prints what captions a video carries: its pictures, GOPs and displayed
frames; the caption records found (DVD, A/53) and the layout of the DVD
records (pairs a GOP, which field first), with the GOPs that differ; which
of CC1 to CC4 and XDS carry data; when the first caption comes on screen
and the last goes off; and the first and last frames that carry caption
data. For a VIDEO_TS folder, also each title set's
line-21 flags as its IFO file declares them.

Options:
  --json        one JSON object instead, with the keys
                  input, container ("elementary", "program" or "dvd"),
                  pictures, gops, frames, duration_ms,
                  dvd_records, a53_records, disagreeing_records (DVD records
                    whose attribute byte does not describe their elements),
                  records_ahead_of_gops (DVD records before the first GOP),
                  layout: null, or {pairs, field1_first, cut_pair, gops}, the
                    layout of most GOPs and how many GOPs have it,
                  irregular_gop_count, the GOPs of other layouts,
                  irregular_gops: [{gop, record, pairs, field1_first,
                    cut_pair}], the first 5 of them (record false: none),
                  channels: {CC1, CC2, CC3, CC4, XDS}, each true or false,
                  first_caption_ms, last_caption_ms: when the first caption
                    of any channel comes on screen and the last goes off,
                    null when none,
                  first_caption, last_caption: the same as HH:MM:SS.mmm,
                  first_data_ms, last_data_ms: the first and last frames
                    that carry caption data (loading starts before a
                    caption shows),
                and for a folder
                  title_set: the number of the title set read,
                  title_sets: [{number, vobs, ifo_field1, ifo_field2}], the
                    flags null when the IFO file cannot be read
  --title N     the title set of a VIDEO_TS folder (default: its first)
  --help        this text
)";

// Drop-frame labels skip two numbers at the start of each minute except every tenth, to make up
// for the rate of 30000/1001. From the default start, frame 1800 is 00:01:00;02, but 00:01:00:00
// with --ndf.
constexpr std::string_view kToSccHelp =
    R"(Usage: tamrix-cc to-scc [OPTION]... IN OUT.scc

Writes the field-1 caption pairs of IN as a Scenarist SCC file, a line per
run of pairs that are not null. IN is a caption source file (pair k on frame
k) or a captioned video (pair j of a GOP's record on that GOP's first
displayed frame + j). from-scc with the same --start gives the caption
source file back.

Options:
  --start TIMECODE   the label of frame 0 (default 00:00:00;00); a non-drop
                     one (HH:MM:SS:FF) makes all labels non-drop
  --ndf              non-drop-frame labels HH:MM:SS:FF (default: drop-frame
                     labels HH:MM:SS;FF, which keep to the clock)
  --title N          the title set of a VIDEO_TS folder (default: its first)
  --help             this text
)";

constexpr std::string_view kToSrtHelp =
    R"(Usage: tamrix-cc to-srt [OPTION]... IN OUT.srt

Decodes the line-21 captions of IN as a viewer sees them (pop-on, roll-up
and paint-on) and writes them as SRT subtitles, a cue for every change of
the screen; styles as <i> and <u>, a cue at the top of the screen marked
{\an8}. IN is a caption source file or a captioned video, as for to-scc.

Options:
  --channel 1|2|3|4   CC1 (default) to CC4; CC3 and CC4 are on field 2 of a
                      video; a caption source file holds one field, so for
                      it 3 and 4 are the same as 1 and 2
  --title N           the title set of a VIDEO_TS folder (default: its first)
  --help              this text
)";

constexpr std::string_view kToVttHelp =
    R"(Usage: tamrix-cc to-vtt [OPTION]... IN OUT.vtt

Decodes the line-21 captions of IN as to-srt does and writes them as WebVTT:
each cue placed with line:N% at the row where it stands on the screen.

Options:
  --channel 1|2|3|4   CC1 (default) to CC4, as for to-srt
  --title N           the title set of a VIDEO_TS folder (default: its first)
  --help              this text
)";

// Definitions shared by several commands. commands() copies them when it is first called, so it
// must not be called before the initialization of this file's globals.
const OptionDef kTitle{"--title", ValueKind::kTitleNumber, {}};
// Making captions offers the two channels of one field; decoding also offers the two of field 2.
const OptionDef kCaptionChannel{"--channel", ValueKind::kChoice, {"1", "2"}};
const OptionDef kDecodeChannel{"--channel", ValueKind::kChoice, {"1", "2", "3", "4"}};

const std::vector<CommandDef>& commands() {
  // Built once, on the first call, and kept until the program ends, so references to its entries
  // stay valid while a command runs.
  static const std::vector<CommandDef> table = {
      {"from-scc",
       {"CAPTIONS.scc", "OUT.bin"},
       {{"--start", ValueKind::kText, {}}, {"--start-from", ValueKind::kText, {}}},
       run_from_scc,
       kFromSccHelp},
      {"from-srt", {"SUBTITLES.srt", "OUT.bin"}, {kCaptionChannel}, run_from_srt, kFromSrtHelp},
      {"from-vtt", {"SUBTITLES.vtt", "OUT.bin"}, {kCaptionChannel}, run_from_vtt, kFromVttHelp},
      {"extract",
       {"VIDEO", "OUT.bin"},
       {{"--field", ValueKind::kChoice, {"1", "2"}}, kTitle},
       run_extract,
       kExtractHelp},
      {"info", {"VIDEO"}, {{"--json", ValueKind::kNone, {}}, kTitle}, run_info, kInfoHelp},
      {"to-scc",
       {"IN", "OUT.scc"},
       {{"--start", ValueKind::kText, {}}, {"--ndf", ValueKind::kNone, {}}, kTitle},
       run_to_scc,
       kToSccHelp},
      {"to-srt", {"IN", "OUT.srt"}, {kDecodeChannel, kTitle}, run_to_srt, kToSrtHelp},
      {"to-vtt", {"IN", "OUT.vtt"}, {kDecodeChannel, kTitle}, run_to_vtt, kToVttHelp},
  };
  return table;
}

bool is_help(std::string_view argument) { return argument == "--help" || argument == "-h"; }
bool looks_like_option(std::string_view argument) {
  // A lone "-" is a standard stream's name and so counts as an operand. "--" does pass as an
  // option here, which is why run_command has to test for it separately.
  return argument.size() > 1 && argument[0] == '-';
}

std::string quoted(std::string_view text) {
  // The quotes keep an empty value visible in a message, as ''.
  std::string out(1, '\'');
  out += text;
  out += '\'';
  return out;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::string_view word : words) {
    if (!text.empty()) text += ", ";
    text += word;
  }
  return text;
}

// Why `value` does not suit `option`; empty when it does.
std::string value_problem(const OptionDef& option, std::string_view value) {
  switch (option.kind) {
    case ValueKind::kChoice:
      // Compared as text, not as a number: "1" is a choice of --channel, "01" is not.
      if (std::find(option.choices.begin(), option.choices.end(), value) != option.choices.end()) {
        return "";
      }
      return "the value of " + std::string(option.name) + " must be one of " +
             joined(option.choices) + ", not " + quoted(value);
    case ValueKind::kTitleNumber: {
      int number = 0;
      bool digits = !value.empty() && value.size() <= 2;
      for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        number = number * 10 + (c - '0');
      }
      // "7" and "07" both pass as 7; "0" and "00" fall below the range, and "100" is too long.
      if (digits && number >= 1 && number <= kMaxTitleSetNumber) return "";
      return "the value of --title must be a title set number from 1 to 99, not " + quoted(value);
    }
    // Nothing to check: a flag arrives with an empty value, and free text is left to the command.
    // Naming both kinds rather than using a default lets a compiler point out a kind added later.
    case ValueKind::kNone:
    case ValueKind::kText:
      break;
  }
  return "";
}

int run_command(const CommandDef& entry, const std::vector<std::string>& arguments,
                Context& context) {
  Messages& messages = context.messages;
  // Help is looked for before anything is parsed, so it wins over mistakes elsewhere on the line:
  // "info --bogus --help" prints the help. It also wins as the would-be value of an option, as in
  // "--start --help". Behind "--" it is an ordinary operand.
  for (const std::string& argument : arguments) {
    if (argument == "--") break;
    if (is_help(argument)) {
      context.console.write_out(entry.help);
      return kExitSuccess;
    }
  }
  Invocation invocation;
  invocation.command = std::string(entry.name);
  bool options_ended = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Options and operands may be mixed in any order. Once "--" has been seen everything is an
    // operand, so a file whose name starts with a dash can be given.
    if (options_ended || !looks_like_option(argument)) {
      invocation.operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    // Only the first "=" separates name and value; later ones belong to the value. Without one,
    // find gives npos and substr takes the whole argument as the name.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    auto option = std::find_if(entry.options.begin(), entry.options.end(),
                               [&](const OptionDef& o) { return o.name == name; });
    if (option == entry.options.end()) {
      return messages.usage_error(entry.name, "unknown option " + quoted(name));
    }
    std::string value;
    // Flags are dealt with first so that they never take the next argument: in "--json clip.m2v"
    // the file stays an operand.
    if (option->kind == ValueKind::kNone) {
      if (equals != std::string::npos) {
        return messages.usage_error(entry.name, "option " + name + " takes no value");
      }
    } else if (equals != std::string::npos) {
      // "--start=" gives an empty value here and does not reach for the next argument.
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, even with a leading dash: "--title -1"
      // is refused for its value, not as an unknown option. The increment keeps the loop from
      // seeing it again.
      value = arguments[++i];
    } else {
      return messages.usage_error(entry.name, "option " + name + " needs a value");
    }
    std::string problem = value_problem(*option, value);
    if (!problem.empty()) return messages.usage_error(entry.name, problem);
    // A repeated option keeps its last value, though each one has been checked. A flag is stored
    // with an empty value; being present is what counts.
    invocation.options[name] = value;
  }
  // Names the first operand that is missing: with one operand given to from-srt, index 1 is
  // OUT.bin.
  if (invocation.operands.size() < entry.operands.size()) {
    return messages.usage_error(
        entry.name, "missing operand " + std::string(entry.operands[invocation.operands.size()]));
  }
  // Past this test the count is exact, so a runner can index its operands without testing the
  // size.
  if (invocation.operands.size() > entry.operands.size()) {
    return messages.usage_error(
        entry.name, "unexpected operand " + quoted(invocation.operands[entry.operands.size()]));
  }
  return entry.run(invocation, context);
}

std::string located(std::string_view file, int line) {
  std::string text(kProgramName);
  text += ": ";
  if (!file.empty()) {
    text += file;
    if (line > 0) {
      text += ':';
      text += std::to_string(line);
    }
    text += ": ";
  }
  return text;
}

}  // namespace

// Only reports; unlike usage_error it returns no status, so the caller has to choose the exit
// status itself.
void Messages::error(std::string_view file, int line, std::string_view text) {
  console_.report(located(file, line) + std::string(text));
}

void Messages::warning(std::string_view file, int line, std::string_view text) {
  console_.report(located(file, line) + "warning: " + std::string(text));
}

// Reports two lines, the problem and where to find help, and returns the status so that a caller
// can report and leave in one statement. An empty command name points at the general help instead
// of a command's own.
int Messages::usage_error(std::string_view command, std::string_view text) {
  std::string line = std::string(kProgramName) + ": ";
  if (!command.empty()) line += std::string(command) + ": ";
  console_.report(line + std::string(text));
  std::string hint = "Try '" + std::string(kProgramName) + " ";
  if (!command.empty()) hint += std::string(command) + " ";
  console_.report(hint + "--help'.");
  return kExitUsage;
}

// For messages only: the name used to open the stream has to stay as it was given.
std::string shown_input(const std::string& name) {
  return name == kStandardStream ? "<stdin>" : name;
}

std::string shown_output(const std::string& name) {
  return name == kStandardStream ? "<stdout>" : name;
}

std::string Invocation::value(std::string_view option, std::string_view fallback) const {
  auto it = options.find(option);
  // The fallback serves only when the option was not given; one given with an empty value returns
  // that empty text.
  return it == options.end() ? std::string(fallback) : it->second;
}

int title_option(const Invocation& invocation) {
  // 0 means that no title set was asked for; it cannot be mistaken for a given number, as
  // value_problem accepts 1 to 99. The same check leaves std::stoi one or two digits to convert.
  return invocation.has("--title") ? std::stoi(invocation.value("--title")) : 0;
}

int run_command_line(const std::vector<std::string>& arguments, Context& context) {
  // Giving no argument is a usage error, whereas asking for help below is a success.
  if (arguments.empty()) return context.messages.usage_error("", "missing command");
  const std::string& first = arguments.front();
  if (is_help(first)) {
    context.console.write_out(kGeneralHelp);
    return kExitSuccess;
  }
  if (first == "--version") {
    context.console.print(std::string(kProgramName) + " " + TAMRIX_VERSION);
    return kExitSuccess;
  }
  // Options belong behind the command, so "--title 2 info" stops here at '--title' rather than
  // being searched for as a command.
  if (looks_like_option(first)) {
    return context.messages.usage_error("", "unknown option " + quoted(first));
  }
  for (const CommandDef& entry : commands()) {
    if (entry.name == first) {
      // The command's own name is left off, so run_command sees only options and operands.
      return run_command(entry, std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                         context);
    }
  }
  return context.messages.usage_error("", "unknown command " + quoted(first));
}

}  // namespace tamrix::cc
