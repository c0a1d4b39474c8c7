#include "line21/encoder.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "caption_files/timecode.h"
#include "line21/charset.h"
#include "line21/control_codes.h"
#include "line21/parity.h"

namespace tamrix {
namespace {

constexpr int kMaxRowsPerCaption = 4;
constexpr size_t kRowWidth = kColumnCount;
constexpr int kTopFirstRow = 1;
// Line 21 runs at 30 frames every 1001 ms.
constexpr int64_t kFramesPerPeriod = 30;
constexpr int64_t kMsPerPeriod = 1001;
constexpr double kMsPerSecond = 1000;
// Later times would make a pair vector too big to hold; 100 hours.
constexpr int64_t kLatestMs = 100LL * 3600 * 1000;
// A cue without duration shows this long (about a second).
constexpr int64_t kShortCueFrames = 30;
// A caption shown late stays up at least its planned time, up to this
// (about a second), even if that pushes its end and the captions after it.
constexpr int64_t kLateMinimumFrames = 30;
// A control code takes two consecutive frames.
constexpr int64_t kDoubledFrames = 2;
constexpr uint8_t kSpaceByte = 0x20;
constexpr uint8_t kPadByte = 0x00;  // second byte of a lone character; decoders skip it
constexpr uint16_t kFreeSlot = 0;   // no pair sent here yet (0x00 0x00 is never placed)

struct Style {
  bool italic = false;
  bool underline = false;
  bool operator==(const Style&) const = default;
};

struct Cell {
  CharacterCode code;
  Style style;
  bool mid_row = false;  // a mid-row code switching to `style`: shows as a space
  bool is_separator() const {
    return mid_row || (code.set == CharacterSet::kBasic && code.byte == kSpaceByte);
  }
};
using Row = std::vector<Cell>;

// Rows of one cue (or one piece of a long cue) and its frames.
struct Item {
  int64_t start = 0;
  int64_t end = 0;
  bool top = false;
  std::vector<Row> rows;
  int source_line = 0;
};

// What the screen shows from one start or end to the next.
struct Screen {
  int64_t start = 0;
  int64_t end = 0;
  std::vector<std::pair<int, const Row*>> rows;  // screen row, cells
  int source_line = 0;
};

// One loading step: a control code (sent twice) or a pair of characters.
struct Unit {
  uint16_t pair = 0;
  bool doubled = false;
};

uint16_t byte_pair(uint8_t first, uint8_t second) {
  return static_cast<uint16_t>(first << 8 | second);
}

std::string seconds_text(int64_t frames) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f",
                static_cast<double>(frames) * kMsPerPeriod / (kFramesPerPeriod * kMsPerSecond));
  return buffer;
}

// Each replaced character once, in order of first appearance.
class ReplacementLog {
 public:
  void add(const std::vector<CharacterReplacement>& replacements) {
    for (const CharacterReplacement& replacement : replacements) {
      if (seen_.insert(replacement.original).second) list_.push_back(replacement);
    }
  }
  std::optional<EncoderWarning> warning() const {
    if (list_.empty()) return std::nullopt;
    std::string text = "replaced characters not in the caption set: ";
    for (size_t k = 0; k < list_.size(); ++k) {
      if (k > 0) text += ", ";
      text += list_[k].original + " -> " + list_[k].replacement;
    }
    return EncoderWarning{0, text};
  }

 private:
  std::set<std::string> seen_;
  std::vector<CharacterReplacement> list_;
};

// The cells of a cue line; a line feed inside its text starts another line.
std::vector<Row> logical_lines(const CueLine& line, ReplacementLog& log) {
  std::vector<Row> lines(1);
  for (const TextSpan& span : line.spans) {
    for (size_t from = 0;;) {
      const size_t feed = span.text.find('\n', from);
      std::string piece =
          span.text.substr(from, feed == std::string::npos ? std::string::npos : feed - from);
      std::erase(piece, '\r');
      const EncodedText encoded = encode_text(piece);
      log.add(encoded.replacements);
      for (const CharacterCode& code : encoded.codes) {
        lines.back().push_back(Cell{code, Style{span.italic, span.underline}});
      }
      if (feed == std::string::npos) break;
      lines.emplace_back();
      from = feed + 1;
    }
  }
  return lines;
}

// Marks where the style changes between visible characters. A mid-row code
// shows as a space, so it takes the place of a space between the two where
// there is one; inside a word it has to add one.
void mark_style_changes(Row& line) {
  std::optional<Style> current;
  size_t last_visible = 0;
  for (size_t k = 0; k < line.size(); ++k) {
    if (line[k].is_separator()) continue;
    const Style style = line[k].style;
    if (current && style != *current) {
      size_t space = k;
      for (size_t j = k; j-- > last_visible + 1;) {
        if (line[j].is_separator()) {
          space = j;
          break;
        }
      }
      if (space != k) {
        line[space].mid_row = true;
        line[space].style = style;
      } else {
        Cell mid_row{CharacterCode{CharacterSet::kBasic, kSpaceByte, 0}, style, true};
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(k), mid_row);
        ++k;
      }
    }
    current = style;
    last_visible = k;
  }
}

bool is_extended(const Cell& cell) {
  return cell.code.set == CharacterSet::kExtendedSpanishFrench ||
         cell.code.set == CharacterSet::kExtendedPortugueseGerman;
}

// How many cells from the start of `cells` fit in a row. An extended
// character must not land in the last column: a decoder whose cursor stays
// on that column would take the character left of it for the fallback.
size_t fitting(const Row& cells) {
  if (cells.size() < kRowWidth) return cells.size();
  return is_extended(cells[kRowWidth - 1]) ? kRowWidth - 1 : kRowWidth;
}

// Greedy word wrap; the separators at a break are dropped, and a word
// longer than a row is cut.
std::vector<Row> wrap(const Row& line) {
  std::vector<Row> rows;
  Row row;
  Row gap;
  auto add_word = [&](Row word) {
    const size_t joined = row.size() + gap.size() + word.size();
    if (!row.empty() && (joined < kRowWidth || (joined == kRowWidth && !is_extended(word.back())))) {
      row.insert(row.end(), gap.begin(), gap.end());
      row.insert(row.end(), word.begin(), word.end());
      return;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    for (size_t cut = fitting(word); cut < word.size(); cut = fitting(word)) {
      const auto end = word.begin() + static_cast<std::ptrdiff_t>(cut);
      rows.emplace_back(word.begin(), end);
      word.erase(word.begin(), end);
    }
    row = std::move(word);
  };
  Row word;
  for (const Cell& cell : line) {
    if (!cell.is_separator()) {
      word.push_back(cell);
      continue;
    }
    if (!word.empty()) {
      add_word(std::move(word));
      word.clear();
      gap.clear();
    }
    gap.push_back(cell);
  }
  if (!word.empty()) add_word(std::move(word));
  if (!row.empty()) rows.push_back(std::move(row));
  return rows;
}

std::vector<Row> cue_rows(const Cue& cue, ReplacementLog& log) {
  std::vector<Row> rows;
  for (const CueLine& line : cue.lines) {
    for (Row& logical : logical_lines(line, log)) {
      mark_style_changes(logical);
      for (Row& row : wrap(logical)) rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Collects control codes and characters, two characters to a pair.
class UnitWriter {
 public:
  explicit UnitWriter(int channel) : channel_(channel) {}

  void control(uint16_t pair) {
    flush();
    units_.push_back({pair, true});
  }
  void character(uint8_t byte) {
    if (pending_) {
      units_.push_back({byte_pair(*pending_, byte), false});
      pending_.reset();
    } else {
      pending_ = byte;
    }
  }
  void flush() {
    if (pending_) units_.push_back({byte_pair(*pending_, kPadByte), false});
    pending_.reset();
  }
  void cell(const Cell& cell) {
    if (cell.mid_row) {
      control(mid_row_pair(cell.style.italic, cell.style.underline, channel_));
      return;
    }
    const CharacterCode& code = cell.code;
    if (code.set == CharacterSet::kBasic) {
      character(code.byte);
      return;
    }
    // An extended character overwrites the one before it, which is there
    // for decoders that lack the extended sets.
    if (code.set != CharacterSet::kSpecial) character(code.fallback);
    const uint16_t pair = byte_pair(character_set_first_byte(code.set, channel_), code.byte);
    flush();
    if (!units_.empty() && units_.back().doubled && units_.back().pair == pair) {
      // The same special character again: decoders would take it as the
      // repeat of the last one, and some (FFmpeg's) still do across null
      // pairs, or a space and a backspace. Another code between stops them:
      // alarm off, a command that no decoder acts on any more.
      control(misc_command_pair(MiscCommand::kAlarmOff, channel_));
    }
    control(pair);
  }
  std::vector<Unit> take() {
    flush();
    return std::move(units_);
  }

 private:
  int channel_;
  std::vector<Unit> units_;
  std::optional<uint8_t> pending_;
};

// A row centred: the preamble reaches the nearest indent at or left of the
// first column, tab offsets the rest. Italics from column 0 come with the
// preamble; elsewhere a mid-row code just left of the text turns them on.
void write_row(UnitWriter& writer, int screen_row, const Row& cells, int channel) {
  const int width = static_cast<int>(cells.size());
  const int column = (kColumnCount - width) / 2;
  const Style first = cells.front().style;
  if (first.italic && column == 0) {
    writer.control(italic_preamble_pair(screen_row, first.underline, channel));
  } else {
    const bool lead_mid_row = first.italic;
    const int target = lead_mid_row ? column - 1 : column;
    const int indent = target / kIndentStep * kIndentStep;
    writer.control(preamble_pair(screen_row, indent, !lead_mid_row && first.underline, channel));
    if (target > indent) writer.control(tab_offset_pair(target - indent, channel));
    if (lead_mid_row) writer.control(mid_row_pair(true, first.underline, channel));
  }
  for (const Cell& cell : cells) writer.cell(cell);
  writer.flush();
}

std::vector<Unit> screen_units(const Screen& screen, int channel) {
  UnitWriter writer(channel);
  writer.control(misc_command_pair(MiscCommand::kResumeCaptionLoading, channel));
  writer.control(misc_command_pair(MiscCommand::kEraseNonDisplayedMemory, channel));
  for (const auto& [screen_row, cells] : screen.rows) {
    write_row(writer, screen_row, *cells, channel);
  }
  return writer.take();
}

// First frames of `units` sent one after another from `from`, around the two
// frames at `blocked`.
std::vector<int64_t> plan_units(const std::vector<Unit>& units, int64_t from,
                                std::optional<int64_t> blocked) {
  std::vector<int64_t> frames;
  int64_t at = from;
  for (const Unit& unit : units) {
    const int64_t width = unit.doubled ? kDoubledFrames : 1;
    if (blocked && at < *blocked + kDoubledFrames && at + width > *blocked) {
      at = *blocked + kDoubledFrames;
    }
    frames.push_back(at);
    at += width;
  }
  return frames;
}

int64_t frame_after(const std::vector<Unit>& units, const std::vector<int64_t>& frames,
                    int64_t from) {
  if (units.empty()) return from;
  return frames.back() + (units.back().doubled ? kDoubledFrames : 1);
}

class Timeline {
 public:
  void put(int64_t frame, uint16_t pair, bool doubled) {
    const auto last = static_cast<size_t>(frame + (doubled ? kDoubledFrames : 1));
    if (slots_.size() < last) slots_.resize(last, kFreeSlot);
    for (auto k = static_cast<size_t>(frame); k < last; ++k) slots_[k] = pair;
  }
  std::vector<uint16_t> pairs() const {
    std::vector<uint16_t> out;
    out.reserve(slots_.size());
    for (uint16_t slot : slots_) {
      out.push_back(slot == kFreeSlot ? EncodedCaptions::kNullPair : pair_with_odd_parity(slot));
    }
    return out;
  }

 private:
  std::vector<uint16_t> slots_;
};

std::vector<Item> make_items(const std::vector<Cue>& cues, ReplacementLog& log,
                             std::vector<EncoderWarning>& warnings) {
  std::vector<const Cue*> ordered;
  for (const Cue& cue : cues) ordered.push_back(&cue);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Cue* a, const Cue* b) { return a->start_ms < b->start_ms; });
  std::vector<Item> items;
  for (const Cue* cue : ordered) {
    std::vector<Row> rows = cue_rows(*cue, log);
    if (rows.empty()) continue;
    if (cue->start_ms > kLatestMs) {
      warnings.push_back(
          {cue->source_line, "starts after 100 hours, the latest time encoded: left out"});
      continue;
    }
    const int64_t start = line21_frame_at(cue->start_ms);
    int64_t end = line21_frame_at(cue->end_ms);
    if (end <= start) {
      warnings.push_back({cue->source_line, std::string(cue->end_ms < cue->start_ms
                                                            ? "ends before it starts"
                                                            : "lasts less than a frame") +
                                                "; shown for " + seconds_text(kShortCueFrames) +
                                                " s"});
      end = start + kShortCueFrames;
    }
    const auto row_count = static_cast<int64_t>(rows.size());
    const int64_t pieces = (row_count + kMaxRowsPerCaption - 1) / kMaxRowsPerCaption;
    if (pieces > 1) {
      warnings.push_back({cue->source_line, std::to_string(row_count) +
                                                " rows after wrapping: shown as " +
                                                std::to_string(pieces) +
                                                " captions one after another"});
      end = std::max(end, start + pieces);
    }
    for (int64_t piece = 0; piece < pieces; ++piece) {
      Item item;
      item.start = start + (end - start) * piece / pieces;
      item.end = start + (end - start) * (piece + 1) / pieces;
      item.top = cue->top;
      item.source_line = cue->source_line;
      for (int64_t r = row_count * piece / pieces; r < row_count * (piece + 1) / pieces; ++r) {
        item.rows.push_back(std::move(rows[static_cast<size_t>(r)]));
      }
      items.push_back(std::move(item));
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.start < b.start; });
  return items;
}

// The screens between consecutive starts and ends. Earlier cues stand above
// later ones: the top cues from row 1 down, the bottom ones ending on row 15.
std::vector<Screen> make_screens(const std::vector<Item>& items,
                                 std::vector<EncoderWarning>& warnings) {
  std::vector<int64_t> bounds;
  for (const Item& item : items) {
    bounds.push_back(item.start);
    bounds.push_back(item.end);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  std::vector<Screen> screens;
  std::vector<const Item*> active;
  std::set<const Item*> left_out;
  size_t next = 0;
  for (size_t b = 0; b + 1 < bounds.size(); ++b) {
    const int64_t at = bounds[b];
    std::erase_if(active, [at](const Item* item) { return item->end <= at; });
    for (; next < items.size() && items[next].start <= at; ++next) active.push_back(&items[next]);
    if (active.empty()) continue;

    std::vector<const Item*> shown = active;
    auto row_total = [&shown] {
      size_t total = 0;
      for (const Item* item : shown) total += item->rows.size();
      return total;
    };
    while (row_total() > static_cast<size_t>(kRowCount)) {
      if (left_out.insert(shown.front()).second) {
        warnings.push_back({shown.front()->source_line,
                            "left out of the screen for a while: too many captions at once"});
      }
      shown.erase(shown.begin());
    }

    Screen screen;
    screen.start = at;
    screen.end = bounds[b + 1];
    screen.source_line = shown.back()->source_line;
    int top_row = kTopFirstRow;
    size_t bottom_rows = 0;
    for (const Item* item : shown) {
      if (!item->top) bottom_rows += item->rows.size();
    }
    int bottom_row = kRowCount + 1 - static_cast<int>(bottom_rows);
    for (const Item* item : shown) {
      int& row = item->top ? top_row : bottom_row;
      for (const Row& cells : item->rows) screen.rows.emplace_back(row++, &cells);
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

// Loads each screen after the one before is shown and shows it at its start
// or, when loading takes longer, as soon as it is loaded. A caption is
// erased at its end unless the next one takes its place by then (or one
// frame later, too close for the erase to fit between).
void schedule(const std::vector<Screen>& screens, int channel, Timeline& timeline,
              std::vector<EncoderWarning>& warnings) {
  const uint16_t end_of_caption = misc_command_pair(MiscCommand::kEndOfCaption, channel);
  const uint16_t erase_displayed = misc_command_pair(MiscCommand::kEraseDisplayedMemory, channel);
  int64_t load_from = 0;
  std::optional<int64_t> previous_end;
  for (const Screen& screen : screens) {
    const std::vector<Unit> units = screen_units(screen, channel);
    const int64_t not_before = previous_end.value_or(0);
    std::optional<int64_t> erase;
    std::vector<int64_t> frames = plan_units(units, load_from, erase);
    int64_t ready = frame_after(units, frames, load_from);
    int64_t show = std::max({screen.start, ready, not_before});
    if (previous_end && show >= *previous_end + kDoubledFrames) {
      erase = *previous_end;
      frames = plan_units(units, load_from, erase);
      ready = frame_after(units, frames, load_from);
      show = std::max({screen.start, ready, not_before});
      timeline.put(*erase, erase_displayed, true);
    }
    for (size_t k = 0; k < units.size(); ++k) {
      timeline.put(frames[k], units[k].pair, units[k].doubled);
    }
    timeline.put(show, end_of_caption, true);

    int64_t end = std::max(screen.end, show + kDoubledFrames);
    if (show > screen.start) {
      end = std::max(end, show + std::min(screen.end - screen.start, kLateMinimumFrames));
      std::string text = "shown " + seconds_text(show - screen.start) + " s late: " +
                         (ready >= not_before ? "too little time to send it"
                                              : "the caption before it was shown late");
      if (end > screen.end) text += "; kept up " + seconds_text(end - screen.end) + " s longer";
      warnings.push_back({screen.source_line, text});
    }
    previous_end = end;
    load_from = show + kDoubledFrames;
  }
  if (previous_end) timeline.put(*previous_end, erase_displayed, true);
}

}  // namespace

int64_t line21_frame_at(int64_t ms) {
  return frame_of_ms(std::clamp<int64_t>(ms, 0, kLatestMs));
}

EncodedCaptions encode_pop_on(const std::vector<Cue>& cues, int channel) {
  EncodedCaptions result;
  if (channel != 1 && channel != 2) {
    result.warnings.push_back({0, "data channel " + std::to_string(channel) +
                                      " does not exist: choose 1 or 2"});
    return result;
  }
  ReplacementLog log;
  std::vector<EncoderWarning> warnings;
  const std::vector<Item> items = make_items(cues, log, warnings);
  const std::vector<Screen> screens = make_screens(items, warnings);
  Timeline timeline;
  schedule(screens, channel, timeline, warnings);
  if (auto replaced = log.warning()) result.warnings.push_back(*replaced);
  result.warnings.insert(result.warnings.end(), warnings.begin(), warnings.end());
  result.pairs = timeline.pairs();
  return result;
}

}  // namespace tamrix
