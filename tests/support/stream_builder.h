// Builds small video elementary streams (and expected outputs) from start
// codes and bytes, so a test reads as the stream it describes:
//   StreamBuilder().gop().picture().picture().code(kEndCode).build()
// The header bytes behind gop() and picture() hold no 00 00 01 and are four
// bytes long: shorter ones would make the scans pass over the next start code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "captions/caption_extract.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"
#include "support/memory_files.h"

namespace tamrix::testing {

// time_code, closed_gop, broken_link and marker bits of a plausible GOP header.
inline const Bytes kGopHeader = {0x00, 0x08, 0x00, 0x40};
// temporal_reference 0, an I picture, vbv_delay all ones.
inline const Bytes kPictureHeader = {0x00, 0x0F, 0xFF, 0xF8};

class StreamBuilder {
 public:
  // A whole start code such as kGopStartCode, most significant byte first.
  StreamBuilder& code(uint32_t start_code) { return value(start_code, 4); }
  StreamBuilder& value(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  StreamBuilder& bytes(std::initializer_list<uint8_t> more) {
    bytes_.insert(bytes_.end(), more);
    return *this;
  }
  StreamBuilder& bytes(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  StreamBuilder& fill(size_t count, uint8_t byte) {
    bytes_.insert(bytes_.end(), count, byte);
    return *this;
  }
  StreamBuilder& gop() { return code(kGopStartCode).bytes(kGopHeader); }
  StreamBuilder& picture() { return code(kPictureStartCode).bytes(kPictureHeader); }
  StreamBuilder& pictures(int count) {
    for (int i = 0; i < count; ++i) picture();
    return *this;
  }
  StreamBuilder& end_code() { return code(kEndCode); }
  // A sequence extension (progressive_sequence as given) and a picture
  // coding extension: picture_structure 3 for a frame picture, 1 or 2 for a
  // field picture; top_field_first and repeat_first_field. Their bytes hold
  // no 00 00 01 and are at least four long, like the extensions of a stream.
  StreamBuilder& sequence_extension(bool progressive) {
    return code(kExtensionStartCode)
        .bytes({0x14, static_cast<uint8_t>(0x82 | (progressive ? 0x08 : 0)), 0x2C, 0x41, 0x23});
  }
  StreamBuilder& picture_coding_extension(int structure, bool top_first, bool repeat) {
    return code(kExtensionStartCode)
        .bytes({0x8F, 0xFF, static_cast<uint8_t>(0xF0 | structure),
                static_cast<uint8_t>(0x41 | (top_first ? 0x80 : 0) | (repeat ? 0x02 : 0)), 0x80});
  }
  // `count` frame pictures in 3:2 pulldown: repeat_first_field on every
  // other one, starting with `repeat_first`.
  StreamBuilder& pulldown_pictures(int count, bool repeat_first = false) {
    for (int i = 0; i < count; ++i) {
      picture().picture_coding_extension(3, true, (i % 2 == 0) == repeat_first);
    }
    return *this;
  }
  StreamBuilder& field_pictures(int count) {
    for (int i = 0; i < count; ++i) picture().picture_coding_extension(1 + i % 2, true, false);
    return *this;
  }
  // A caption user-data record as it stands in a captioned stream, with the
  // two elements of one pair behind the attribute byte (the analysis pass
  // reads nothing past that byte). Fewer than four bytes there would make the
  // scans pass over the start code that follows.
  StreamBuilder& caption_record(uint8_t attribute) {
    code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({attribute});
    return filler_element().filler_element();
  }
  // A data element (FF and a pair) or a filler element (FE 80 80).
  StreamBuilder& data_element(uint16_t pair) { return bytes({kDataMarker}).value(pair, 2); }
  StreamBuilder& filler_element() { return bytes({kFillerMarker}).value(kNullPair, 2); }

  size_t size() const { return bytes_.size(); }
  Bytes build() const { return bytes_; }
  operator Bytes() const { return bytes_; }  // NOLINT: reads naturally in tables

  // A picture header with temporal_reference (0 to 1023) and
  // picture_coding_type 1 (I), 2 (P) or 3 (B); vbv_delay all ones, as in
  // kPictureHeader, so its four bytes hold no 00 00 01.
  StreamBuilder& coded_picture(int temporal_reference, int coding_type) {
    constexpr int kTemporalReferenceShift = 22;
    constexpr int kCodingTypeShift = 19;
    constexpr uint32_t kVbvDelayAllOnes = 0xFFFF << 3;
    return code(kPictureStartCode)
        .value(static_cast<uint32_t>(temporal_reference) << kTemporalReferenceShift |
                   static_cast<uint32_t>(coding_type) << kCodingTypeShift | kVbvDelayAllOnes,
               4);
  }
  // One cc_data triple of A/53 picture user data.
  struct CcTriple {
    bool valid;
    int type;  // 0 field 1, 1 field 2, 2 and 3 DTVCC
    uint16_t pair;
  };
  // A/53 picture user data as encoders write it: "GA94", type 3, the cc_data
  // header (process_cc_data_flag as given, cc_count), em_data FF, the
  // triples (marker bits all ones) and the closing marker FF.
  StreamBuilder& a53_captions(const std::vector<CcTriple>& triples, bool process_cc_data = true) {
    constexpr uint8_t kMarkerBits = 0xF8;
    constexpr uint8_t kFillByte = 0xFF;
    code(kUserDataStartCode).value(kA53Identifier, 4).bytes({kA53CaptionDataType});
    bytes({static_cast<uint8_t>((process_cc_data ? kProcessCcDataBit : 0) |
                                (triples.size() & kCcCountMask)),
           kFillByte});
    for (const CcTriple& t : triples) {
      bytes({static_cast<uint8_t>(kMarkerBits | (t.valid ? kCcValidBit : 0) |
                                  (t.type & kCcTypeMask))});
      value(t.pair, 2);
    }
    return bytes({kFillByte});
  }

 private:
  Bytes bytes_;
};

// A caption source file: the 4-byte header, then `pair_count` distinct pairs
// (pair n is caption_pair(n)), so a test can tell which pair landed where.
inline uint16_t caption_pair(int n) {
  return static_cast<uint16_t>((0x10 + n % 0xE0) << 8 | (0x20 + n / 0xE0));
}
inline Bytes caption_file(int pair_count) {
  StreamBuilder file;
  file.bytes({0xCA, 0xFE, 0xBA, 0xBE});  // header: read and ignored
  for (int n = 0; n < pair_count; ++n) file.value(caption_pair(n), 2);
  return file;
}

// An expected record: attribute byte, then per element D (data element with
// the next caption pair, counted from first_pair) or F (filler element).
inline Bytes rec(uint8_t attribute, const std::string& elements, int first_pair) {
  StreamBuilder r;
  r.code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({attribute});
  int pair = first_pair;
  for (char e : elements) {
    if (e == 'D') {
      r.data_element(caption_pair(pair++));
    } else {
      r.filler_element();
    }
  }
  return r;
}

}  // namespace tamrix::testing
