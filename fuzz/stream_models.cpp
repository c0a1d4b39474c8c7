#include "stream_models.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "fuzz_support.h"

namespace tamrix::fuzz {
namespace {

constexpr uint32_t kPicture = 0x00000100u;
constexpr uint32_t kUserData = 0x000001B2u;
constexpr uint32_t kExtension = 0x000001B5u;
constexpr uint32_t kGop = 0x000001B8u;
constexpr uint32_t kEnd = 0x000001B9u;
constexpr uint32_t kSignature = 0x434301F8u;
constexpr size_t kNone = SIZE_MAX;

// memcmp, which must not see a null pointer even for no bytes.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0;
}

bool starts_code(uint32_t w) { return (w >> 8) == 0x000001; }

// Bytes the prefix search looks at in one step.
constexpr size_t kSearchBlock = 64;

// The first p >= from with 00 00 01 at p, p + 2 < size; kNone if there is none.
// A block without a 01 byte is passed over in one step, by a loop without an
// early exit that the compiler turns into vector compares. Not a memchr for
// each 01: fuzzed streams are full of them, and each call of
// AddressSanitizer's memchr costs more than scanning a block. Nor is the
// search checked by the sanitizers (every byte read lies in [d, d + size) by
// construction): their checks of each address would keep the loop from being
// vectorised.
__attribute__((no_sanitize("address", "undefined"))) size_t find_prefix(const uint8_t* d,
                                                                       size_t size,
                                                                       size_t from) {
  size_t i = from + 2;
  while (i < size) {
    size_t end = size - i < kSearchBlock ? size : i + kSearchBlock;
    if (end - i == kSearchBlock) {
      bool any_one = false;
      for (size_t k = 0; k < kSearchBlock; ++k) any_one |= d[i + k] == 1;
      if (!any_one) {
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) {
      if (d[i] == 1 && d[i - 1] == 0 && d[i - 2] == 0) return i - 2;
    }
  }
  return kNone;
}

// The bit reader as the scans use it: whole bytes, zeros past the end, the
// end flag set by the read that takes the last byte.
struct ModelReader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  bool ended() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  // Consumes through the next 00 00 01 made only of bytes read by this call.
  bool skip_past_prefix() {
    size_t p = find_prefix(data, size, pos);
    if (p == kNone) {
      pos = size;
      return false;
    }
    pos = p + 3;
    return true;
  }
};

// The start-code walk of the frame-count and analysis scans. on_code returns
// false to stop the walk; on_word(word, real_bytes) sees each word that is no
// start code, and how many of its bytes lay inside the stream.
template <typename OnCode, typename OnWord>
void model_scan(ModelReader& r, OnCode&& on_code, OnWord&& on_word) {
  for (;;) {
    size_t before = r.pos;
    uint32_t code = r.word();
    if (!starts_code(code)) {
      on_word(code, static_cast<int>(std::min(r.size, before + 4) - std::min(r.size, before)));
      if (!r.skip_past_prefix()) return;
      code = 0x00000100u | r.byte();
    }
    if (!on_code(code)) return;
    if (code == kEnd || r.ended()) return;
  }
}

// The caption source file as a data element sees it.
struct CaptionModel {
  const Bytes& file;
  size_t pos = 0;
  uint8_t buffer[4] = {0, 0, 0, 0};
  bool exhausted = false;

  explicit CaptionModel(const Bytes& f) : file(f) {
    size_t got = 0;
    while (got < 4 && pos < file.size()) buffer[got++] = file[pos++];
    exhausted = got == 0;
  }
  uint16_t pair() {
    if (exhausted) return 0x8080;
    size_t got = 0;
    while (got < 2 && pos < file.size()) buffer[got++] = file[pos++];
    if (got == 0) {
      exhausted = true;
      return 0x8080;
    }
    return static_cast<uint16_t>(buffer[0] << 8 | buffer[1]);
  }
};

}  // namespace

FrameCountModel model_frame_count(const Bytes& stream) {
  // Fields per picture, GOP by GOP: two, unless the picture coding
  // extension right behind the picture header says otherwise.
  FrameCountModel m;
  ModelReader r{stream.data(), stream.size()};
  std::vector<std::vector<int>> pictures;
  bool progressive = false;
  uint32_t code_before = 0, last_code = 0;
  model_scan(
      r,
      [&](uint32_t code) {
        code_before = last_code;
        last_code = code;
        if (code == kPicture) {
          if (m.gop >= 0) pictures[m.gop].push_back(2);
        } else if (code == kUserData) {
          m.user_data = true;
          return false;
        } else if (code == kGop) {
          ++m.gop;
          pictures.emplace_back();
        }
        return true;
      },
      [&](uint32_t word, int real_bytes) {
        if (last_code != kExtension) return;
        last_code = 0;
        if (word >> 28 == 1 && real_bytes >= 2) progressive = (word >> 19) & 1;
        if (word >> 28 == 8 && real_bytes >= 4 && code_before == kPicture && m.gop >= 0 &&
            !pictures[m.gop].empty()) {
          int structure = (word >> 8) & 3, top_first = (word >> 7) & 1, repeat = (word >> 1) & 1;
          pictures[m.gop].back() = structure == 1 || structure == 2 ? 1
                                   : !repeat                       ? 2
                                   : !progressive                  ? 3
                                   : top_first                     ? 6
                                                                   : 4;
        }
      });
  for (const std::vector<int>& gop_pictures : pictures) {
    uint64_t before = m.fields;
    for (int f : gop_pictures) m.fields += static_cast<uint64_t>(f);
    m.counts.push_back(static_cast<uint32_t>((m.fields + 1) / 2 - (before + 1) / 2));
  }
  return m;
}

AnalysisModel model_analysis(const Bytes& stream) {
  AnalysisModel m;
  ModelReader r{stream.data(), stream.size()};
  model_scan(
      r,
      [&](uint32_t code) {
        if (code == kGop) {
          ++m.gop;
          m.attributes.push_back(0);
        } else if (code == kUserData && r.word() == kSignature) {
          uint8_t attribute = r.byte();
          if (m.gop >= 0) m.attributes[m.gop] = attribute;
        }
        return true;
      },
      [](uint32_t, int) {});
  return m;
}

// The copy loop reads a word; a start code is classified at once. Otherwise
// it slides a byte at a time to the next start code, which is classified
// only if its last byte is not the input's last. Every word it holds is
// written, zeros past the end included.
void MuxModel::run(const Bytes& input, bool use_analysis) {
  const uint8_t* d = input.data();
  const size_t size = input.size();
  bool pending = false;
  auto classify = [&](uint32_t code, size_t at) {
    if (code == kGop) {
      ++gop;
      pending = true;
    } else if (code == kPicture && pending) {
      pending = false;
      due.emplace_back(at, gop);
    } else if (code == kUserData && use_analysis) {
      refused = true;
    }
  };
  size_t q = 0;
  while (q < size) {
    size_t left = size - q;
    bool ended = left <= 4;  // by the word read at q
    if (left >= 3 && d[q] == 0 && d[q + 1] == 0 && d[q + 2] == 1) {
      uint32_t code = 0x00000100u | (left >= 4 ? d[q + 3] : 0);
      classify(code, q);
      if (refused) return;
      if (code == kEnd || ended) {
        // A word that reached the end over k bytes (k = 4 for an exact
        // fit) owes 4 - k zero bytes.
        consumed = std::min(q + 4, size);
        tail_zeros = code == kEnd ? 0 : 4 - std::min<size_t>(left, 4);
        return;
      }
      q += 4;
      continue;
    }
    if (ended) {
      // One zero byte is shifted in behind the word: 5 - k owed.
      consumed = size;
      tail_zeros = 5 - left;
      return;
    }
    size_t p = find_prefix(d, size, q + 1);
    if (p == kNone || p + 4 >= size) {
      consumed = size;
      return;
    }
    uint32_t code = 0x00000100u | d[p + 3];
    classify(code, p);
    if (refused) return;
    if (code == kEnd) {
      consumed = p + 4;
      return;
    }
    q = p + 4;
  }
  consumed = size;
}

void check_mux_output(const MuxModel& model, const Bytes& input, const Bytes& output,
                      const Bytes& table, const Bytes& caption_file, bool use_analysis,
                      const std::string& out_text, int64_t gop_after,
                      std::vector<uint16_t>* data_pairs) {
  FUZZ_CHECK(gop_after == model.gop);
  static thread_local Bytes skeleton;
  skeleton.assign(input.begin(), input.begin() + static_cast<ptrdiff_t>(model.consumed));
  skeleton.insert(skeleton.end(), model.tail_zeros, 0);

  CaptionModel captions(caption_file);
  std::string warnings;
  size_t o = 0;  // output position
  size_t s = 0;  // skeleton position
  for (const auto& [offset, gop] : model.due) {
    size_t run = offset - s;
    FUZZ_CHECK(output.size() - o >= run);
    FUZZ_CHECK(same_bytes(skeleton.data() + s, output.data() + o, run));
    o += run;
    s = offset;

    uint8_t entry = gop < static_cast<int64_t>(table.size()) ? table[gop] : 0;
    uint8_t expected_attribute = 0;
    uint32_t dropped = 0;
    if (use_analysis) {
      if (((entry >> 1) & 0x3F) != 0) expected_attribute = entry;
    } else if (entry != 0) {
      uint32_t count = entry > 63 ? 63 : entry;
      expected_attribute = static_cast<uint8_t>(0x80 | count << 1);
      dropped = entry - count;
    }
    if (expected_attribute != 0) {
      static const uint8_t kHeader[8] = {0x00, 0x00, 0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8};
      FUZZ_CHECK(output.size() - o >= 9);
      FUZZ_CHECK(same_bytes(kHeader, output.data() + o, 8));
      uint8_t attribute = output[o + 8];
      FUZZ_CHECK(attribute == expected_attribute);
      // Walk the elements as the written attribute byte describes them.
      bool data_first = attribute & 0x80;
      size_t count = (attribute >> 1) & 0x3F;
      size_t elements = 2 * count + (attribute & 1);
      FUZZ_CHECK(count > 0);
      o += 9;
      FUZZ_CHECK(output.size() - o >= 3 * elements);
      for (size_t e = 0; e < elements; ++e, o += 3) {
        bool first_of_pair = e % 2 == 0;
        bool is_data = first_of_pair == data_first;
        uint16_t carried = static_cast<uint16_t>(output[o + 1] << 8 | output[o + 2]);
        if (is_data) {
          FUZZ_CHECK(output[o] == 0xFF);
          FUZZ_CHECK(carried == captions.pair());
          if (data_pairs != nullptr) data_pairs->push_back(carried);
        } else {
          FUZZ_CHECK(output[o] == 0xFE);
          FUZZ_CHECK(carried == 0x8080);
        }
      }
      for (uint32_t i = 0; i < dropped; ++i) captions.pair();
      if (dropped > 0) {
        warnings += "Warning: GOP " + std::to_string(gop) + " has " + std::to_string(entry) +
                    " frames; its record holds 63 caption pairs.\n";
      }
    }
    // Whatever was written, the picture start code that triggered it follows.
    static const uint8_t kPictureCode[4] = {0x00, 0x00, 0x01, 0x00};
    FUZZ_CHECK(output.size() - o >= 4);
    FUZZ_CHECK(same_bytes(kPictureCode, output.data() + o, 4));
  }
  FUZZ_CHECK(output.size() - o == skeleton.size() - s);
  FUZZ_CHECK(same_bytes(skeleton.data() + s, output.data() + o, skeleton.size() - s));
  if (model.gop < 0) warnings += "Warning: no GOP header in in.m2v, so no caption was inserted.\n";
  FUZZ_CHECK(out_text == warnings);
}

ptrdiff_t ViewInputFile::read(uint8_t* buffer, size_t n) {
  {
    std::lock_guard<std::mutex> hold(fs_.lock());
    if (fs_.read_calls++ == fs_.faults.fail_read_call) return -1;
  }
  size_t take = std::min(std::min(n, size_ - pos_), fs_.faults.max_read);
  if (take > 0) std::memcpy(buffer, data_ + pos_, take);
  pos_ += take;
  return static_cast<ptrdiff_t>(take);
}

std::unique_ptr<InputFile> ViewFileSystem::open_for_reading(const std::string& name) {
  if (fs_.resolve(name) != view_name_) return fs_.open_for_reading(name);
  std::lock_guard<std::mutex> hold(fs_.lock());
  auto it = fs_.files.find(view_name_);
  if (it == fs_.files.end() || fs_.unopenable.count(name) > 0) return nullptr;
  return std::make_unique<ViewInputFile>(fs_, it->second.data(), it->second.size());
}

}  // namespace tamrix::fuzz
