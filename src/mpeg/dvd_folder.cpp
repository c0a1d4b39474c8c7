/*
 * Turns a disc folder into a list of title sets and then serves one set's VOBs as a single input.
 * read_dvd_folder locates the folder, groups its files by the number in their names and reads the
 * caption flags; open_title_set works from that result, so it comes second. Directories are walked
 * with std::filesystem, while file contents come through the FileSystem passed in. Failures are
 * reported as a status in the returned value.
 */
#include "mpeg/dvd_folder.h"

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

namespace tamrix {
namespace {

namespace fs = std::filesystem;

// File names of a title set, "VTS_nn_p.EXT": title set nn at offsets 4-5,
// part p at offset 7 (0 is the IFO, BUP and menu VOB; 1-9 the title VOBs).
constexpr char kVideoTsName[] = "VIDEO_TS";
constexpr char kVtsPrefix[] = "VTS_";
constexpr size_t kVtsNameSize = 12;
constexpr size_t kTitleSetOffset = 4;
constexpr size_t kPartSeparatorOffset = 6;
constexpr size_t kPartOffset = 7;
constexpr size_t kExtensionDotOffset = 8;
constexpr size_t kExtensionOffset = 9;

struct TitleSetFiles {
  std::string ifo;
  std::string bup;
  std::array<std::string, kMaxVobPart + 1> vobs;  // by part; [0] is the menu VOB
};

std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Files one after the other, as one.
class JoinedFiles final : public InputFile {
 public:
  explicit JoinedFiles(std::vector<std::unique_ptr<InputFile>> parts) : parts_(std::move(parts)) {}
  // One call never spans two parts, so it can return fewer than n bytes where a part ends. A part
  // that returns 0 is released and the next one is tried; 0 goes to the caller only after the last
  // part.
  ptrdiff_t read(uint8_t* buffer, size_t n) override {
    while (current_ < parts_.size()) {
      const ptrdiff_t got = parts_[current_]->read(buffer, n);
      // A negative result also returns here and leaves current_ in place, so an error is not
      // mistaken for the end of a part.
      if (got != 0) return got;
      parts_[current_++].reset();
    }
    return 0;
  }

 private:
  std::vector<std::unique_ptr<InputFile>> parts_;
  size_t current_ = 0;
};

std::optional<Line21Flags> read_line21_flags(const std::string& name, FileSystem& files) {
  if (name.empty()) return std::nullopt;
  std::unique_ptr<InputFile> file = files.open_for_reading(name);
  if (!file) return std::nullopt;
  uint8_t head[kTitleVideoAttributesOffset + kTitleVideoAttributesSize];
  const ptrdiff_t got = read_fully(*file, head, sizeof head);
  if (got < 0) return std::nullopt;
  // A short file is not an error here: the real byte count is passed on, and line21_flags_of_ifo
  // refuses it if too small.
  return line21_flags_of_ifo(head, static_cast<size_t>(got));
}

// The VIDEO_TS folder inside `folder`, in any letter case; `folder` itself
// when it holds none.
fs::path video_ts_folder(const fs::path& folder) {
  std::error_code error;
  // An iterator that fails to open or advance ends the loop, so an unreadable folder falls through
  // to the return of `folder`.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind_error;
    if (upper_case(it->path().filename().string()) == kVideoTsName &&
        it->is_directory(kind_error)) {
      return it->path();
    }
  }
  return folder;
}

// Groups files by title set number; the map's order later makes the list run from the lowest
// number up.
std::map<int, TitleSetFiles> title_set_files(const fs::path& folder) {
  std::map<int, TitleSetFiles> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = upper_case(it->path().filename().string());
    // The length is compared first, since the tests after it index fixed offsets up to 8.
    if (name.size() != kVtsNameSize || name.compare(0, kTitleSetOffset, kVtsPrefix) != 0 ||
        !is_digit(name[kTitleSetOffset]) || !is_digit(name[kTitleSetOffset + 1]) ||
        name[kPartSeparatorOffset] != '_' || !is_digit(name[kPartOffset]) ||
        name[kExtensionDotOffset] != '.') {
      continue;
    }
    // Kept apart from `error`, so that one entry whose type cannot be read does not stop the scan.
    std::error_code kind_error;
    if (!it->is_regular_file(kind_error)) continue;
    // VTS_12_3.VOB gives number 12 and part 3.
    const int number = (name[kTitleSetOffset] - '0') * 10 + (name[kTitleSetOffset + 1] - '0');
    const int part = name[kPartOffset] - '0';
    if (number < 1) continue;
    const std::string extension = name.substr(kExtensionOffset);
    // Stays null for other extensions, and found[number] is touched only on a match, so unrelated
    // files create no title set.
    std::string* slot = nullptr;
    if (extension == "VOB") {
      slot = &found[number].vobs[part];
    } else if (part == 0 && extension == "IFO") {
      slot = &found[number].ifo;
    } else if (part == 0 && extension == "BUP") {
      slot = &found[number].bup;
    }
    // If two names differ only in letter case, the first one met is kept. The stored path has the
    // spelling on disk, not the upper-case copy.
    if (slot != nullptr && slot->empty()) *slot = it->path().string();
  }
  return found;
}

}  // namespace

std::optional<Line21Flags> line21_flags_of_ifo(const uint8_t* data, size_t size) {
  // Leaves out the literal's terminating zero, which is not in the file.
  const size_t id_size = sizeof kTitleSetIfoId - 1;
  if (size < kTitleVideoAttributesOffset + kTitleVideoAttributesSize ||
      std::memcmp(data, kTitleSetIfoId, id_size) != 0) {
    return std::nullopt;
  }
  const uint8_t flags = data[kTitleVideoAttributesOffset + 1];
  return Line21Flags{(flags & kLine21Field1Bit) != 0, (flags & kLine21Field2Bit) != 0};
}

DvdFolder read_dvd_folder(const std::string& path, FileSystem& files) {
  DvdFolder folder;
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    folder.status = DvdStatus::kNotAFolder;
    return folder;
  }
  const fs::path video_ts = video_ts_folder(path);
  folder.video_ts = video_ts.string();
  for (const auto& [number, names] : title_set_files(video_ts)) {
    if (names.ifo.empty()) continue;
    TitleSet set;
    set.number = number;
    set.line21 = read_line21_flags(names.ifo, files);
    // The BUP is tried when the IFO cannot be opened or read, or fails the identifier or size
    // check.
    if (!set.line21) set.line21 = read_line21_flags(names.bup, files);
    int part = 1;
    while (part <= kMaxVobPart && !names.vobs[part].empty()) set.vobs.push_back(names.vobs[part++]);
    // `part` is now the first absent part. With _1 and _3 present it is 2, so vobs holds only _1
    // and missing_part becomes 2; with all nine present it is 10 and this loop does not run.
    for (int later = part + 1; later <= kMaxVobPart; ++later) {
      if (!names.vobs[later].empty()) set.missing_part = part;
    }
    folder.title_sets.push_back(std::move(set));
  }
  if (folder.title_sets.empty()) folder.status = DvdStatus::kNoTitleSet;
  return folder;
}

OpenedTitleSet open_title_set(const DvdFolder& folder, int number, FileSystem& files) {
  OpenedTitleSet opened;
  const TitleSet* found = nullptr;
  for (const TitleSet& set : folder.title_sets) {
    if (set.number == number) found = &set;
  }
  if (found == nullptr) {
    opened.status = DvdStatus::kNoSuchTitleSet;
    return opened;
  }
  // Copied before the VOB checks, so the caller has the set's details even when opening fails.
  opened.title_set = *found;
  if (found->vobs.empty()) {
    opened.status = DvdStatus::kNoTitleVob;
    return opened;
  }
  std::vector<std::unique_ptr<InputFile>> parts;
  for (const std::string& name : found->vobs) {
    parts.push_back(files.open_for_reading(name));
    if (!parts.back()) {
      opened.status = DvdStatus::kCannotOpenVob;
      opened.failed_path = name;
      return opened;
    }
  }
  opened.program_stream = std::make_unique<JoinedFiles>(std::move(parts));
  return opened;
}

}  // namespace tamrix
