// extract and info: one scan of a video's caption records. extract keeps the
// pairs of one field; info keeps only counts (the layouts met, the services
// in use, the first and last frames with caption data), so that its memory
// stays the same for any length of stream.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "caption_files/text_lines.h"
#include "caption_files/timecode.h"
#include "line21/control_codes.h"
#include "line21/decoder.h"
#include "line21/parity.h"
#include "captions/record_layout.h"
#include "tamrix_cc/commands.h"

namespace tamrix::cc {
namespace {

// Irregular GOPs named in the summary; the rest are counted.
constexpr size_t kIrregularShown = 5;
// Layout keys: an attribute byte 0-255, or a GOP without a DVD record.
constexpr size_t kNoRecordKey = kMaxAttributeValue + 1;
// The no-record key comes right after the largest attribute value, so it is itself an index into
// layouts_; this constant is the array's size and the end of loops over all the keys.
constexpr size_t kLayoutKeys = kNoRecordKey + 1;
// JSON strings: control characters below a space go as \u00XX.
constexpr unsigned char kFirstPlainCharacter = 0x20;
constexpr int kNibbleBits = 4;
constexpr unsigned char kNibbleMask = 0x0F;

// Opens a video operand: reports a transport stream or a file that is no
// video. `output` is the command's output file, or empty.
std::optional<Input> open_video(const Invocation& invocation, Context& context,
                                const std::string& output, int& status) {
  const std::string& name = invocation.operands[0];
  // Set ahead of the checks, so an early return without a better reason carries it. It still holds
  // this value when an input is returned: callers may use `status` only after a nullopt.
  status = kExitBadInput;
  std::optional<Input> input = open_input(context, name, title_option(invocation));
  if (!input) return std::nullopt;
  // Tested before the general check so that a transport stream gets its own message. The exit
  // status refuse_transport_stream returns is not needed here, as `status` is already set.
  if (input->kind == InputKind::kTransportStream) {
    refuse_transport_stream(context, name);
    return std::nullopt;
  }
  if (!is_video(input->kind)) {
    context.messages.error(shown_input(name),
                           "not an MPEG video stream (it does not start 00 00 01)");
    return std::nullopt;
  }
  // This check can only come once the input is open: for a folder, files_read gives the title
  // set's VOBs, which the operand alone does not name. A command without an output file passes an
  // empty name and skips it.
  if (!output.empty() && output_is_an_input(context, output, files_read(*input))) {
    status = kExitUsage;
    return std::nullopt;
  }
  return input;
}

void warn_about_disagreement(Context& context, const std::string& shown,
                             const ExtractTotals& totals) {
  // The records are counted during the scan and reported once with their number, so a long stream
  // gives one warning and not one for each record.
  if (totals.disagreeing_records == 0) return;
  context.messages.warning(shown,
                           std::to_string(totals.disagreeing_records) +
                               " DVD caption records have an attribute byte that does not "
                               "describe their elements; the elements were taken as they stand");
}

// The tally of one layout key. Keeping only the first few GOP numbers of each key is enough for
// first_irregular: the first five irregular GOPs of the stream include at most five of any one
// key.
struct LayoutCount {
  uint64_t gops = 0;
  std::vector<int64_t> first_gops;  // up to kIrregularShown of them
};

// What info gathers over the scan.
class Summary {
 public:
  void add(const GopCaptions& gop) {
    // Pairs ahead of the first GOP header belong to no GOP, so their records are counted apart and
    // enter no layout. They still go to the decoders, since they can carry captions that come on
    // screen later.
    if (gop.gop < 0) {
      ahead_of_gops_ += gop.dvd_records;
      feed(gop.field1, field1_activity_, gop, 0);
      feed(gop.field2, field2_activity_, gop, 1);
      return;
    }
    // The attribute is read only when the GOP has a DVD record. A GOP with nothing but A/53
    // records therefore counts under kNoRecordKey, together with GOPs that have no captions at
    // all.
    LayoutCount& layout = layouts_[gop.dvd_records > 0 ? gop.dvd_attribute : kNoRecordKey];
    ++layout.gops;
    if (layout.first_gops.size() < kIrregularShown) layout.first_gops.push_back(gop.gop);
    feed(gop.field1, field1_activity_, gop, 0);
    feed(gop.field2, field2_activity_, gop, 1);
  }

  // The end of the stream, at `end_frame`: the captions still on screen end there.
  void finish(uint64_t end_frame) {
    for (int field = 0; field < 2; ++field) {
      // A placer that moved pairs later can stand beyond the stream's last frame. Taking the
      // larger of the two keeps the end from falling before a pair the decoders already have. With
      // 300 frames and a placer at 303, the captions end at 303.
      const uint64_t end = std::max(end_frame, placers_[field].next_frame());
      for (int channel = 0; channel < 2; ++channel) {
        decoders_[2 * field + channel].finish(static_cast<int64_t>(end));
      }
    }
    // Finishing the decoders can close captions that were still on screen; without this last
    // collection their ends would be missing from last_shown_ms_.
    take_shown();
  }

  // The attribute byte most GOPs with a record have; nullopt when none has one.
  std::optional<size_t> common_layout() const {
    std::optional<size_t> best;
    // The loop stops short of kNoRecordKey, so GOPs without a record never become the common
    // layout, however many there are. The comparison is strict: on a tie the smaller attribute
    // value stays. The winner has the largest count, which need not be more than half of the GOPs.
    for (size_t key = 0; key < kNoRecordKey; ++key) {
      if (layouts_[key].gops > 0 && (!best || layouts_[key].gops > layouts_[*best].gops)) {
        best = key;
      }
    }
    return best;
  }
  uint64_t gops_with(size_t key) const { return layouts_[key].gops; }
  // The first GOPs whose layout is not `common`, in stream order, as (gop, key).
  std::vector<std::pair<int64_t, size_t>> first_irregular(size_t common) const {
    // Gathers the few GOPs kept for each other key, sorts them by GOP number (the first of the
    // pair) and cuts the list. GOPs without a record count as irregular here, because kNoRecordKey
    // is among the keys visited.
    std::vector<std::pair<int64_t, size_t>> found;
    for (size_t key = 0; key < kLayoutKeys; ++key) {
      if (key == common) continue;
      for (int64_t gop : layouts_[key].first_gops) found.push_back({gop, key});
    }
    std::sort(found.begin(), found.end());
    if (found.size() > kIrregularShown) found.resize(kIrregularShown);
    return found;
  }

  uint64_t ahead_of_gops() const { return ahead_of_gops_; }
  ChannelUse field1() const { return field1_activity_.use(); }
  ChannelUse field2() const { return field2_activity_.use(); }
  std::optional<uint64_t> first_frame() const { return first_frame_; }
  std::optional<uint64_t> last_frame() const { return last_frame_; }
  // When the first caption of any channel comes on screen, and the last goes off.
  std::optional<int64_t> first_shown_ms() const { return first_shown_ms_; }
  std::optional<int64_t> last_shown_ms() const { return last_shown_ms_; }

 private:
  // Caption data is counted where its frame is known (a GOP's own frames);
  // what is on screen is decoded from every pair, placed as to-srt places it.
  void feed(const std::vector<uint16_t>& pairs, ChannelActivity& activity,
            const GopCaptions& gop, int field) {
    for (size_t j = 0; j < pairs.size(); ++j) {
      // The activity and the placer both work on the sequence of pairs, so they must get each
      // pair, nulls included, before the test below can skip the rest of the step.
      const bool data = activity.push(pairs[j]);
      const uint64_t frame = placers_[field].place(gop, j);
      for (int channel = 0; channel < 2; ++channel) {
        // Both decoders of the field get the same pair, as the two channels share one field; each
        // was built for its own channel number. Index 2 * field + channel gives 2 for the second
        // field's first channel, which is CC3.
        decoders_[2 * field + channel].push(static_cast<int64_t>(frame), pairs[j]);
      }
      // A pair without a frame of its own in the GOP is left out of the data range, though the
      // decoders have had it. For a GOP of 15 frames from frame 30, pairs 0 to 14 stand on frames
      // 30 to 44, and a pair 15 is not counted.
      if (!data || gop.gop < 0 || j >= gop.frames) continue;
      const uint64_t data_frame = gop.first_frame + j;
      // Smallest and largest are compared for, not taken from the order of calls: field 2 of a GOP
      // is fed after field 1 and starts again at the GOP's first frame.
      if (!first_frame_ || data_frame < *first_frame_) first_frame_ = data_frame;
      if (!last_frame_ || data_frame > *last_frame_) last_frame_ = data_frame;
    }
    // Collecting after each feed, and not only at the end, lets the cues go as the scan proceeds.
    take_shown();
  }

  void take_shown() {
    // Only the earliest start and the latest end are kept, not the cues. The four channels run
    // independently, so cues do not arrive in time order across them and both ends need a
    // comparison.
    for (Line21Decoder& decoder : decoders_) {
      for (const Cue& cue : decoder.take_cues()) {
        if (!first_shown_ms_ || cue.start_ms < *first_shown_ms_) first_shown_ms_ = cue.start_ms;
        if (!last_shown_ms_ || cue.end_ms > *last_shown_ms_) last_shown_ms_ = cue.end_ms;
      }
    }
  }

  // One placer for each field: the two fields run side by side over the same frames, and a shared
  // one would take field 2's pairs for late ones and move them behind field 1's.
  std::array<FramePlacer, 2> placers_;
  // CC1, CC2 (field 1), CC3, CC4 (field 2).
  std::array<Line21Decoder, 4> decoders_{Line21Decoder(1), Line21Decoder(2), Line21Decoder(1),
                                         Line21Decoder(2)};
  // Set together with last_shown_ms_ by the first cue, so a test of either one covers both.
  // first_frame_ and last_frame_ below keep the same rule.
  std::optional<int64_t> first_shown_ms_;
  std::optional<int64_t> last_shown_ms_;

  std::array<LayoutCount, kLayoutKeys> layouts_{};
  uint64_t ahead_of_gops_ = 0;
  ChannelActivity field1_activity_;
  ChannelActivity field2_activity_;
  std::optional<uint64_t> first_frame_;
  std::optional<uint64_t> last_frame_;
};

// An attribute byte taken apart. The default values, no pairs and both flags off, also stand for a
// GOP without a record in the JSON output.
struct Layout {
  int pairs = 0;
  bool field1_first = false;
  bool cut_pair = false;
};

Layout layout_of(size_t attribute) {
  // The shift binds tighter than the mask, so the count is moved down first and then masked. The
  // argument must be a real attribute value; describe and json_layout sort out kNoRecordKey before
  // they call this.
  return {static_cast<int>(attribute >> kAttributeCountShift & kAttributeCountMask),
          (attribute & kAttributePatternBit) != 0, (attribute & kAttributeTruncateBit) != 0};
}

std::string describe(size_t key) {
  if (key == kNoRecordKey) return "no record";
  const Layout layout = layout_of(key);
  // For 15 pairs with both flags set this gives "15 pairs and a cut pair, field 1 first".
  return std::to_string(layout.pairs) + " pairs" + (layout.cut_pair ? " and a cut pair" : "") +
         ", field " + (layout.field1_first ? "1" : "2") + " first";
}

std::string clock(uint64_t frame) {
  return format_clock_time(ms_of_frame(static_cast<int64_t>(frame)), '.');
}

const char* container_word(InputKind kind) {
  // The default stands for an elementary stream: open_video has already turned away transport
  // streams and files that are no video.
  switch (kind) {
    case InputKind::kProgramStream:
      return "program";
    case InputKind::kDvdFolder:
      return "dvd";
    default:
      return "elementary";
  }
}

// ---- JSON ----------------------------------------------------------------

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character. As unsigned it takes the last branch, so UTF-8 text goes through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < kFirstPlainCharacter) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> kNibbleBits];
      out += kHex[byte & kNibbleMask];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// Members of one object, in order.
class JsonObject {
 public:
  // `raw` goes in as it stands, so it must already be JSON: text has to pass through json_string
  // first, while numbers, nested objects and null do not.
  JsonObject& add(std::string_view key, const std::string& raw) {
    // The first member opens the brace and later ones put a comma before themselves. text_ is
    // never closed here; str() adds the closing brace to a copy, so members can still be added
    // after it.
    text_ += (text_.empty() ? "{" : ", ") + json_string(key) + ": " + raw;
    return *this;
  }
  JsonObject& add(std::string_view key, uint64_t value) { return add(key, std::to_string(value)); }
  JsonObject& add(std::string_view key, int64_t value) { return add(key, std::to_string(value)); }
  JsonObject& add(std::string_view key, int value) { return add(key, std::to_string(value)); }
  // Has a name of its own because a bool given to add would be promoted to int and come out as 1
  // or 0.
  JsonObject& flag(std::string_view key, bool value) { return add(key, json_bool(value)); }
  std::string str() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string json_layout(std::optional<size_t> key, int64_t gop, uint64_t gops) {
  JsonObject object;
  // The sign of `gop` picks one of two shapes. A GOP number gives an entry of the irregular list,
  // with "gop" and "record"; a negative one gives the common layout, with its count "gops" at the
  // end. An irregular GOP 12 without a record has "record" false, "pairs" 0 and both flags false.
  if (gop >= 0) object.add("gop", gop);
  const bool record = key && *key != kNoRecordKey;
  if (gop >= 0) object.flag("record", record);
  const Layout layout = record ? layout_of(*key) : Layout{};
  object.add("pairs", layout.pairs)
      .flag("field1_first", layout.field1_first)
      .flag("cut_pair", layout.cut_pair);
  if (gop < 0) object.add("gops", gops);
  return object.str();
}

std::string json_optional_flag(const std::optional<Line21Flags>& flags, bool field1) {
  // No flags at all, which the text output calls unreadable, must stay distinct from a flag that
  // is off: null against false.
  if (!flags) return "null";
  return json_bool(field1 ? flags->field1 : flags->field2);
}

std::string json_time(const std::optional<uint64_t>& frame, bool as_clock) {
  if (!frame) return "null";
  return as_clock ? json_string(clock(*frame))
                  : std::to_string(ms_of_frame(static_cast<int64_t>(*frame)));
}

std::string json_ms(const std::optional<int64_t>& ms, bool as_clock) {
  if (!ms) return "null";
  return as_clock ? json_string(format_clock_time(*ms, '.')) : std::to_string(*ms);
}

std::string info_json(const Input& input, const ExtractTotals& totals, const Summary& summary) {
  JsonObject object;
  object.add("input", json_string(input.name))
      .add("container", json_string(container_word(input.kind)))
      .add("pictures", totals.pictures)
      .add("gops", totals.gops)
      .add("frames", totals.frames)
      .add("duration_ms", ms_of_frame(static_cast<int64_t>(totals.frames)))
      .add("dvd_records", totals.dvd_records)
      .add("a53_records", totals.a53_records)
      .add("disagreeing_records", totals.disagreeing_records)
      .add("records_ahead_of_gops", summary.ahead_of_gops());
  const std::optional<size_t> common = summary.common_layout();
  object.add("layout", common ? json_layout(common, -1, summary.gops_with(*common)) : "null");
  // Without a common layout no GOP has a DVD record, so there is nothing to depart from and the
  // count is 0. Otherwise GOPs without a record count as irregular: 100 GOPs with 97 of the common
  // layout give 3.
  const uint64_t irregular = common ? totals.gops - summary.gops_with(*common) : 0;
  object.add("irregular_gop_count", irregular);
  std::string list = "[";
  if (common) {
    for (const auto& [gop, key] : summary.first_irregular(*common)) {
      // The list starts as "[", so a length above 1 means an entry is already there and a comma is
      // due.
      list += (list.size() > 1 ? ", " : "") + json_layout(key, gop, 0);
    }
  }
  object.add("irregular_gops", list + "]");
  const ChannelUse f1 = summary.field1();
  const ChannelUse f2 = summary.field2();
  object.add("channels", JsonObject()
                             .flag("CC1", f1.channel1)
                             .flag("CC2", f1.channel2)
                             .flag("CC3", f2.channel1)
                             .flag("CC4", f2.channel2)
                             .flag("XDS", f2.xds)
                             .str());
  // The caption members tell when decoded captions are on screen, the data members further down
  // where caption data stands in the stream. They can differ, since a caption may be loaded some
  // time before it is shown.
  object.add("first_caption_ms", json_ms(summary.first_shown_ms(), false))
      .add("last_caption_ms", json_ms(summary.last_shown_ms(), false))
      .add("first_caption", json_ms(summary.first_shown_ms(), true))
      .add("last_caption", json_ms(summary.last_shown_ms(), true))
      .add("first_data_ms", json_time(summary.first_frame(), false))
      .add("last_data_ms", json_time(summary.last_frame(), false));
  if (input.kind == InputKind::kDvdFolder) {
    object.add("title_set", input.title_set);
    std::string sets = "[";
    for (const TitleSet& set : input.folder.title_sets) {
      sets += (sets.size() > 1 ? ", " : "") +
              JsonObject()
                  .add("number", set.number)
                  .add("vobs", static_cast<uint64_t>(set.vobs.size()))
                  .add("ifo_field1", json_optional_flag(set.line21, true))
                  .add("ifo_field2", json_optional_flag(set.line21, false))
                  .str();
    }
    object.add("title_sets", sets + "]");
  }
  return object.str() + "\n";
}

// ---- text ----------------------------------------------------------------

std::string yes_no(bool data) { return data ? "data" : "none"; }

std::string info_text(const Input& input, const ExtractTotals& totals, const Summary& summary) {
  std::vector<std::string> lines;
  std::string kind;
  switch (input.kind) {
    case InputKind::kProgramStream:
      kind = "MPEG program stream";
      break;
    case InputKind::kDvdFolder: {
      const std::vector<std::string> vobs = files_read(input);
      kind = "DVD title set " + std::to_string(input.title_set) + " (" +
             std::to_string(vobs.size()) + (vobs.size() == 1 ? " VOB)" : " VOBs)");
      break;
    }
    default:
      kind = "MPEG video elementary stream";
      break;
  }
  lines.push_back(shown_input(input.name) + ": " + kind);
  if (input.kind == InputKind::kDvdFolder) {
    std::string flags = "IFO line-21 flags:";
    for (const TitleSet& set : input.folder.title_sets) {
      // The first title set is known by its number, so the separator depends on no two sets
      // sharing one.
      flags += (set.number == input.folder.title_sets.front().number ? " " : "; ");
      flags += "title set " + std::to_string(set.number) + ": ";
      if (!set.line21) {
        flags += "unreadable";
      } else if (set.line21->field1 || set.line21->field2) {
        flags += set.line21->field1 && set.line21->field2 ? "fields 1 and 2"
                 : set.line21->field1                     ? "field 1"
                                                          : "field 2";
      } else {
        flags += "none";
      }
    }
    lines.push_back(flags);
  }
  // The number of frames is also the index of the frame after the last, so its clock time is the
  // length of the video.
  lines.push_back(std::to_string(totals.pictures) + " pictures in " + std::to_string(totals.gops) +
                  " GOPs, " + std::to_string(totals.frames) + " displayed frames (" +
                  clock(totals.frames) + ")");
  lines.push_back("caption records: " + std::to_string(totals.dvd_records) + " DVD, " +
                  std::to_string(totals.a53_records) + " A/53");
  if (summary.ahead_of_gops() > 0) {
    lines.push_back(std::to_string(summary.ahead_of_gops()) +
                    " DVD records ahead of the first GOP header");
  }
  if (totals.disagreeing_records > 0) {
    lines.push_back(std::to_string(totals.disagreeing_records) +
                    " DVD records whose attribute byte does not describe their elements");
  }
  // The layout line is left out altogether when no GOP has a DVD record, as in a video with only
  // A/53 captions.
  if (std::optional<size_t> common = summary.common_layout()) {
    const uint64_t with = summary.gops_with(*common);
    std::string layout = "DVD layout: ";
    if (with == totals.gops) {
      layout += "every GOP: " + describe(*common);
    } else {
      layout += "most GOPs (" + std::to_string(with) + " of " + std::to_string(totals.gops) +
                "): " + describe(*common) + "; others: ";
      const auto irregular = summary.first_irregular(*common);
      for (size_t i = 0; i < irregular.size(); ++i) {
        if (i > 0) layout += ", ";
        layout += "GOP " + std::to_string(irregular[i].first) + " (" +
                  describe(irregular[i].second) + ")";
      }
      // GOPs that are neither of the common layout nor named above. With 100 GOPs, 90 common and 5
      // named, this adds " and 5 more". It cannot go below zero, as the named ones are all among
      // the irregular GOPs.
      const uint64_t more = totals.gops - with - irregular.size();
      if (more > 0) layout += " and " + std::to_string(more) + " more";
    }
    lines.push_back(layout);
  }
  const ChannelUse f1 = summary.field1();
  const ChannelUse f2 = summary.field2();
  lines.push_back("CC1: " + yes_no(f1.channel1) + ", CC2: " + yes_no(f1.channel2) +
                  ", CC3: " + yes_no(f2.channel1) + ", CC4: " + yes_no(f2.channel2) +
                  ", XDS: " + yes_no(f2.xds));
  if (summary.first_shown_ms()) {
    lines.push_back("captions on screen from " + format_clock_time(*summary.first_shown_ms(), '.') +
                    " to " + format_clock_time(*summary.last_shown_ms(), '.'));
  }
  if (summary.first_frame()) {
    lines.push_back("caption data from " + clock(*summary.first_frame()) + " to " +
                    clock(*summary.last_frame()));
  } else {
    lines.push_back("no caption data");
  }
  // The first line, with the input's name, stands at the margin; the others are indented below it.
  std::string text = lines.front() + "\n";
  for (size_t i = 1; i < lines.size(); ++i) text += "  " + lines[i] + "\n";
  return text;
}

}  // namespace

int run_extract(const Invocation& invocation, Context& context) {
  const std::string& name = invocation.operands[0];
  const std::string& output = invocation.operands[1];
  const std::string shown = shown_input(name);
  const CaptionField field =
      invocation.value("--field", "1") == "2" ? CaptionField::kField2 : CaptionField::kField1;
  // Checked before the input is opened, with the operand's own name; open_video checks again with
  // the files a folder turns out to hold.
  if (output_is_an_input(context, output, {name})) return kExitUsage;
  int status = kExitSuccess;
  std::optional<Input> input = open_video(invocation, context, output, status);
  if (!input) return status;
  std::vector<uint16_t> pairs;
  ExtractTotals totals;
  auto on_gop = [&](const GopCaptions& gop) { append_field_pairs(gop, field, pairs); };
  // A scan cut short returns before anything is written, so a read error leaves no partial caption
  // file under the output's name.
  if (!scan_video(context, *input, on_gop, totals)) return kExitBadInput;
  drop_trailing_nulls(pairs);
  warn_about_disagreement(context, shown, totals);
  // Only a warning: the output is still written, with no pairs in it, and the command succeeds.
  if (totals.dvd_records + totals.a53_records == 0) {
    context.messages.warning(shown, "no caption record in it");
  }
  return write_output(context, output, caption_source_file(pairs)) ? kExitSuccess : kExitBadInput;
}

int run_info(const Invocation& invocation, Context& context) {
  int status = kExitSuccess;
  std::optional<Input> input = open_video(invocation, context, "", status);
  if (!input) return status;
  Summary summary;
  ExtractTotals totals;
  auto on_gop = [&](const GopCaptions& gop) { summary.add(gop); };
  if (!scan_video(context, *input, on_gop, totals)) return kExitBadInput;
  // Must come after the scan, when totals.frames is final, and before the summary is printed;
  // otherwise captions still on screen at the end would be missing from the times shown.
  summary.finish(totals.frames);
  context.console.write_out(invocation.has("--json") ? info_json(*input, totals, summary)
                                                     : info_text(*input, totals, summary));
  return kExitSuccess;
}

}  // namespace tamrix::cc
