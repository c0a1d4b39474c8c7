// The three walks over the video stream, one byte at a time on the plain
// reader: the frame-count scan, the caption-record scan and the mux copy
// loop. The passes in src/captions scan and copy whole buffers; on every
// stream they must give the same frame counts, attributes, output, notes and
// outcome. Records are composed by the project's write_caption_record, fed
// through the writer's one-byte calls, with the layouts from the project's
// GopLayouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captions/caption_record.h"
#include "captions/frame_count_pass.h"
#include "captions/gop_layouts.h"
#include "captions/mux_pass.h"
#include "captions/pass_status.h"
#include "reference/reference_bit_reader.h"
#include "stream/output_writer.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix::reference {

// The shared walk: a 32-bit word; if no start code, search the next prefix
// and take the code byte behind it, acting on that code without a new word.
// act(code) returns false to stop the walk; word(w, real_bytes) sees each
// word that is no start code before the search.
template <typename Act, typename Word>
void walk_start_codes(ReferenceBitReader& reader, Act&& act, Word&& word) {
  uint32_t code = reader.read_bits(32);
  for (;;) {
    if ((code & kStartCodeHighMask) != kStartCodeBase) {
      word(code, reader.last_real_bytes());
      if (!reader.find_prefix(kStartCodePrefix, 24)) return;
      code = kStartCodeBase | reader.read_bits(8);
    }
    if (!act(code)) return;
    if (code == kEndCode || reader.input_ended()) return;
    code = reader.read_bits(32);
  }
}

template <typename Act>
void walk_start_codes(ReferenceBitReader& reader, Act&& act) {
  walk_start_codes(reader, act, [](uint32_t, int) {});
}

// Fields shown by each picture, written out plainly: two, unless the
// picture coding extension right behind its header says one (a field
// picture), three (repeat_first_field), or in a progressive sequence four or
// six (repeat_first_field, with top_field_first for six).
inline int reference_picture_fields(uint32_t extension, bool progressive_sequence) {
  int structure = (extension >> 8) & 3;
  bool top_first = (extension >> 7) & 1;
  bool repeat = (extension >> 1) & 1;
  if (structure == 1 || structure == 2) return 1;
  if (!repeat) return 2;
  if (progressive_sequence) return top_first ? 6 : 4;
  return 3;
}

// Frame-count pass over `name`: the entry of every GOP met, and the
// outcome: the reader's faults, a program or transport stream, or user data
// in the stream (the entry of the GOP it stands in is then not final).
inline FrameCounts count_frames(ReferenceBitReader& reader, const std::string& name) {
  FrameCounts counts;
  if (Status opened = reader.open_input(name); !opened.ok()) {
    counts.status = PassStatus(FileRole::kVideo, opened);
    return counts;
  }
  // A program stream starts with a pack header; a transport stream has a
  // sync byte 0x47 every 188 bytes.
  const uint8_t* head = reader.chunk();
  const size_t size = reader.chunk_size();
  Refusal kind = Refusal::kNone;
  if (size >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA) {
    kind = Refusal::kProgramStream;
  } else if (size > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47) {
    kind = Refusal::kTransportStream;
  }
  if (kind != Refusal::kNone) {
    reader.close_input();
    counts.status = PassStatus::refused(kind, FileRole::kVideo, name);
    return counts;
  }
  bool user_data = false;
  std::vector<std::vector<int>> gop_pictures;  // fields of each picture, GOP by GOP
  uint32_t code_before = 0;  // the start code before the latest one
  uint32_t last_code = 0;
  bool progressive = false;
  walk_start_codes(
      reader,
      [&](uint32_t code) {
        code_before = std::exchange(last_code, code);
        if (code == kPictureStartCode) {
          if (!gop_pictures.empty()) gop_pictures.back().push_back(2);
        } else if (code == kUserDataStartCode) {
          user_data = true;
          return false;
        } else if (code == kGopStartCode) {
          gop_pictures.emplace_back();
        }
        return true;
      },
      [&](uint32_t word, int real_bytes) {
        if (last_code != kExtensionStartCode) return;
        int id = static_cast<int>(word >> 28);
        if (id == 1 && real_bytes >= 2) progressive = (word >> 19) & 1;
        if (id == 8 && real_bytes >= 4 && code_before == kPictureStartCode &&
            !gop_pictures.empty() && !gop_pictures.back().empty()) {
          gop_pictures.back().back() = reference_picture_fields(word, progressive);
        }
        last_code = 0;
      });
  // Frames begin on even field counts: GOP g gets the frames that begin in it.
  uint64_t fields_before = 0;
  for (const std::vector<int>& pictures : gop_pictures) {
    uint64_t fields = 0;
    for (int f : pictures) fields += static_cast<uint64_t>(f);
    counts.frames.push_back(
        static_cast<uint32_t>((fields_before + fields + 1) / 2 - (fields_before + 1) / 2));
    fields_before += fields;
  }
  reader.close_input();
  if (reader.failed()) {
    counts.status = PassStatus(FileRole::kVideo, reader.status());
  } else if (user_data) {
    counts.status = PassStatus::refused(Refusal::kUserData, FileRole::kVideo, name);
  }
  return counts;
}

// Caption-record scan of the analysis pass, over an opened reader.
inline GopAttributes scan_caption_records(ReferenceBitReader& reader) {
  GopAttributes attributes;
  walk_start_codes(reader, [&](uint32_t code) {
    if (code == kGopStartCode) {
      ++attributes.last_gop;
    } else if (code == kUserDataStartCode) {
      if (reader.read_bits(32) == kCaptionSignature) {
        uint32_t attribute = reader.read_bits(8);
        if (attributes.last_gop >= 0) {
          if (attributes.bytes.size() <= static_cast<uint64_t>(attributes.last_gop)) {
            attributes.bytes.resize(attributes.last_gop + 1);
          }
          attributes.bytes[attributes.last_gop] = static_cast<uint8_t>(attribute);
        }
      }
    }
    return true;
  });
  return attributes;
}

// The mux copy loop over an opened reader: a 4-byte window, copied out one
// byte at a time until it holds a start code. When the layouts come from no
// scan that looked for user data, a user data start code ends it with the
// refusal (its file left for the caller to name). Each file's failure is
// noted once, when the window it broke is classified, after a record, or
// after the window is written; the loop stops behind a failure.
inline MuxResult copy_with_records(ReferenceBitReader& reader, OutputWriter& writer,
                                   CaptionSource& captions, GopLayouts& layouts) {
  MuxResult result;
  int64_t gop = -1;
  bool pending = false;
  bool seen[3] = {false, false, false};
  auto note = [&](const PassStatus& status) {
    result.failures.push_back({status, result.long_gops.size()});
    if (result.status.ok()) result.status = status;
  };
  auto check = [&] {
    const bool failed[3] = {reader.failed(), captions.failed(), writer.failed()};
    const PassStatus statuses[3] = {PassStatus(FileRole::kVideo, reader.status()),
                                    PassStatus(FileRole::kCaptions, captions.status()),
                                    PassStatus(FileRole::kOutput, Status(Fault::kWriteError, ""))};
    for (int i = 0; i < 3; ++i) {
      if (failed[i] && !seen[i]) {
        seen[i] = true;
        note(statuses[i]);
      }
    }
  };
  auto end = [&] {
    result.gops = gop + 1;
    return result;
  };
  for (;;) {
    uint32_t window = reader.read_bits(32);
    for (;;) {
      check();
      if (window == kGopStartCode) {
        ++gop;
        pending = true;
        break;
      }
      if (window == kPictureStartCode) {
        if (pending) {
          pending = false;
          std::optional<RecordLayout> layout = layouts.layout(gop);
          if (!layout) {
            result.layouts_failed = true;
            return end();
          }
          write_caption_record(writer, captions, *layout);
          check();
          if (layout->dropped_pairs > 0) {
            result.long_gops.push_back(
                {gop, static_cast<uint32_t>(layout->pair_count) + layout->dropped_pairs});
          }
        }
        break;
      }
      if (window == kUserDataStartCode && !layouts.looked_for_user_data()) {
        note(PassStatus::refused(Refusal::kUserData, FileRole::kVideo, ""));
        return end();
      }
      if ((window & kStartCodeHighMask) == kStartCodeBase) break;
      // Byte copy: slide until the window holds a start code or input ends.
      bool ended = false;
      for (;;) {
        if ((window & kStartCodeHighMask) == kStartCodeBase) break;
        writer.write_byte(static_cast<uint8_t>(window >> 24));
        window = window << 8 | reader.read_bits(8);
        if (reader.input_ended()) {
          ended = true;
          break;
        }
      }
      if (ended) {
        check();
        break;  // the last window goes out unclassified
      }
    }
    writer.write_bytes(window, 4);
    check();
    if (window == kEndCode || reader.input_ended()) return end();
    if (!result.failures.empty()) return end();
  }
}

}  // namespace tamrix::reference
