// The three walks over the video stream, one byte at a time on the plain
// reader: the frame-count scan, the caption-record scan and the mux copy
// loop. The passes in src/captions scan and copy whole buffers; on every
// stream they must leave the same tables, GOP index, output and messages.
// Records are composed by the project's write_caption_record, fed through
// the writer's one-byte calls.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "captions/caption_record.h"
#include "captions/gop_tables.h"
#include "reference/reference_bit_reader.h"
#include "stream/console.h"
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

// Frame-count pass over `name`. False when the run must fail: the reader's
// errors, or user data in the stream (its message printed here).
inline bool count_frames(ReferenceBitReader& reader, GopTables& tables, Console& console,
                         const std::string& name) {
  if (!reader.open_input(name)) return false;
  // A program stream starts with a pack header; a transport stream has a
  // sync byte 0x47 every 188 bytes.
  const uint8_t* head = reader.chunk();
  const size_t size = reader.chunk_size();
  const char* kind = nullptr;
  if (size >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA) {
    kind = "an MPEG program stream";
  } else if (size > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47) {
    kind = "an MPEG transport stream";
  }
  if (kind) {
    console.print("Input file " + name + " is " + kind + ", not a video elementary stream.");
    console.print("Extract the video first, e.g.: ffmpeg -i " + name +
                  " -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v");
    reader.close_input();
    return false;
  }
  tables.gop_index = -1;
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
          if (tables.gop_index >= 0) gop_pictures.back().push_back(2);
        } else if (code == kUserDataStartCode) {
          user_data = true;
          return false;
        } else if (code == kGopStartCode) {
          ++tables.gop_index;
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
  for (size_t g = 0; g < gop_pictures.size(); ++g) {
    uint64_t fields = 0;
    for (int f : gop_pictures[g]) fields += static_cast<uint64_t>(f);
    tables.frame_count_entry(static_cast<int64_t>(g)) =
        static_cast<uint32_t>((fields_before + fields + 1) / 2 - (fields_before + 1) / 2);
    fields_before += fields;
  }
  reader.close_input();
  if (reader.failed()) return false;
  if (user_data) {
    console.print("Please remove all user data from input MPEG before running");
    return false;
  }
  return true;
}

// Caption-record scan of the analysis pass, over an opened reader.
inline void scan_caption_records(ReferenceBitReader& reader, GopTables& tables) {
  tables.gop_index = -1;
  walk_start_codes(reader, [&](uint32_t code) {
    if (code == kGopStartCode) {
      ++tables.gop_index;
    } else if (code == kUserDataStartCode) {
      if (reader.read_bits(32) == kCaptionSignature) {
        uint32_t attribute = reader.read_bits(8);
        if (tables.gop_index >= 0) {
          tables.attribute_entry(tables.gop_index) = static_cast<uint8_t>(attribute);
        }
      }
    }
    return true;
  });
}

// The mux copy loop over an opened reader: a 4-byte window, copied out one
// byte at a time until it holds a start code. With use_analysis, a user data
// start code ends it with the refusal; false then.
inline bool copy_with_records(ReferenceBitReader& reader, OutputWriter& writer,
                              CaptionSource& captions, GopTables& tables, Console& console,
                              bool use_analysis) {
  bool pending = false;
  for (;;) {
    uint32_t window = reader.read_bits(32);
    for (;;) {
      if (window == kGopStartCode) {
        ++tables.gop_index;
        pending = true;
        break;
      }
      if (window == kPictureStartCode) {
        if (pending) {
          pending = false;
          write_caption_record(writer, captions, tables, console, tables.gop_index,
                               use_analysis);
        }
        break;
      }
      if (window == kUserDataStartCode && use_analysis) {
        console.print("Please remove all user data from input MPEG before running");
        return false;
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
      if (ended) break;  // the last window goes out unclassified
    }
    writer.write_bytes(window, 4);
    if (window == kEndCode || reader.input_ended()) return true;
  }
}

}  // namespace tamrix::reference
