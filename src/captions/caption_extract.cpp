#include "captions/caption_extract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "mpeg/picture_fields.h"
#include "stream/start_code_search.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"

namespace tamrix {
namespace {

// Bytes kept of what follows each start code, up to the next one.
//   picture header   byte 0: temporal_reference (9-2) | byte 1: temporal_reference (1-0) | ...
//   extension        the four bytes the field counter reads
//   user data        a whole DVD record (5 + 127 elements of 3 bytes) or A/53 block, and
//                    room for records whose elements outrun their attribute byte
constexpr size_t kPictureHeaderBytes = 2;
constexpr int kTemporalReferenceLowShift = 6;
constexpr int kTemporalReferenceLowBits = 2;
constexpr uint32_t kTemporalReferenceModulus = 1024;  // ten bits, counting on past a wrap
constexpr size_t kExtensionBytes = 4;
constexpr size_t kUserDataBytes = 4096;
constexpr size_t kSignatureSize = 4;  // the DVD signature or the A/53 identifier
constexpr size_t kAttributeOffset = 4;
constexpr size_t kFirstElementOffset = 5;
constexpr size_t kA53TypeOffset = 4;
constexpr size_t kA53FlagsOffset = 5;

// The walk finds every byte-aligned start code, as the mux pass does, which
// decides where records stand; after a code the window starts afresh, so no
// byte of one code begins the next. (The frame-count pass passes over a code
// that begins one to three bytes behind the four it reads after another; real
// streams hold none such, so the frame numbers agree.)
constexpr uint32_t kFreshWindow = ~uint32_t{0};
constexpr size_t kStartCodeSize = 4;

// Pictures whose A/53 pairs wait for the pictures coded after them but shown
// before. Anchor pictures are shown at most a few pictures late, so a picture
// this far behind in coded order is taken as shown already.
constexpr size_t kReorderDepth = 16;

uint32_t big_endian_word(const uint8_t* p, size_t len) {
  uint32_t word = 0;
  for (size_t i = 0; i < kSignatureSize; ++i) word = word << 8 | (i < len ? p[i] : 0);
  return word;
}

uint16_t pair_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A picture's A/53 pairs, waiting to be put in display order.
struct PendingPicture {
  int64_t display_order = 0;
  uint64_t coded_order = 0;  // breaks ties: the two field pictures of a frame
  std::vector<uint16_t> field1;
  std::vector<uint16_t> field2;
};

bool shown_before(const PendingPicture& a, const PendingPicture& b) {
  return a.display_order != b.display_order ? a.display_order < b.display_order
                                            : a.coded_order < b.coded_order;
}

class Extractor {
 public:
  explicit Extractor(const GopCaptionsSink& on_gop) : on_gop_(on_gop) {}

  void scan(BitReader& reader);
  const ExtractTotals& totals() const { return totals_; }

 private:
  void keep(const uint8_t* data, size_t n);
  // A start code complete in the window; false at the end code.
  bool start_code(uint32_t code);
  void handle(uint32_t code, const uint8_t* payload, size_t len);
  void picture(const uint8_t* payload, size_t len);
  void gop_start();
  void user_data(const uint8_t* payload, size_t len);
  void dvd_record(const uint8_t* payload, size_t len);
  void a53_record(const uint8_t* payload, size_t len);
  void emit_shown_first();
  void flush_pending();
  void report(uint32_t frames);
  void report_if_full();

  const GopCaptionsSink& on_gop_;
  FieldCounter fields_;
  ExtractTotals totals_;

  // The start code whose bytes are being kept, and how many follow it.
  uint32_t code_ = 0;
  bool have_code_ = false;
  std::array<uint8_t, kUserDataBytes> kept_{};
  size_t want_ = 0;
  size_t kept_count_ = 0;
  uint64_t since_code_ = 0;

  // The open GOP (or what stands ahead of the first one).
  GopCaptions gop_;
  std::vector<uint16_t> a53_field1_;
  std::vector<uint16_t> a53_field2_;
  std::vector<PendingPicture> pending_;
  bool picture_in_gop_ = false;
  uint64_t coded_order_ = 0;  // of the open picture, over the whole stream
  int64_t display_order_ = 0;  // of the open picture, counting on past a wrap
};

void Extractor::scan(BitReader& reader) {
  uint32_t window = kFreshWindow;
  while (!reader.input_ended()) {
    const uint8_t* data = reader.chunk_data();
    // Behind a slice code nothing is kept, and every further slice code
    // would be handled as this one was: the search passes over them.
    const bool in_slices = have_code_ && is_slice_start_code(code_);
    size_t n = in_slices ? find_start_code_end_past_slices(data, reader.chunk_left(), window)
                         : find_start_code_end(data, reader.chunk_left(), window);
    keep(data, n);
    reader.consume(n);
    if (is_start_code(window)) {
      if (!start_code(window)) break;
      window = kFreshWindow;
    }
  }
  if (have_code_) handle(code_, kept_.data(), kept_count_);
  report(fields_.end_of_scan());
  totals_.frames = (fields_.total_fields() + 1) / 2;
  totals_.failed = reader.failed();
}

void Extractor::keep(const uint8_t* data, size_t n) {
  since_code_ += n;
  if (kept_count_ >= want_) return;
  size_t take = std::min(n, want_ - kept_count_);
  std::memcpy(kept_.data() + kept_count_, data, take);
  kept_count_ += take;
}

bool Extractor::start_code(uint32_t code) {
  // The bytes kept may run into this code's own four.
  if (have_code_) {
    handle(code_, kept_.data(), std::min<uint64_t>(kept_count_, since_code_ - kStartCodeSize));
  }
  if (code == kEndCode) {
    have_code_ = false;
    return false;
  }
  code_ = code;
  have_code_ = true;
  kept_count_ = 0;
  since_code_ = 0;
  switch (code) {
    case kPictureStartCode: want_ = kPictureHeaderBytes; break;
    case kExtensionStartCode: want_ = kExtensionBytes; break;
    case kUserDataStartCode: want_ = kUserDataBytes; break;
    default: want_ = 0; break;
  }
  return true;
}

// The field counter is fed as the frame-count pass feeds it, so that frame
// numbers agree with those of the insertion.
void Extractor::handle(uint32_t code, const uint8_t* payload, size_t len) {
  switch (code) {
    case kPictureStartCode:
      fields_.picture();
      picture(payload, len);
      break;
    case kExtensionStartCode:
      if (len == 0) {
        fields_.other_start_code();
      } else {
        fields_.extension(big_endian_word(payload, len),
                          static_cast<int>(std::min(len, kExtensionBytes)));
      }
      break;
    case kGopStartCode:
      gop_start();
      break;
    case kUserDataStartCode:
      fields_.other_start_code();
      user_data(payload, len);
      break;
    default:
      fields_.other_start_code();
      break;
  }
}

void Extractor::picture(const uint8_t* payload, size_t len) {
  ++totals_.pictures;
  uint32_t high = len >= 1 ? payload[0] : 0;
  uint32_t low = len >= 2 ? payload[1] >> kTemporalReferenceLowShift : 0;
  uint32_t temporal_reference = high << kTemporalReferenceLowBits | low;
  if (!picture_in_gop_) {
    display_order_ = temporal_reference;
  } else {
    // The nearest order with these ten bits: coded order strays only a few
    // pictures from display order, and a stream without GOP headers wraps.
    uint32_t ahead = (temporal_reference - static_cast<uint32_t>(display_order_)) %
                     kTemporalReferenceModulus;
    int64_t step = ahead < kTemporalReferenceModulus / 2
                       ? static_cast<int64_t>(ahead)
                       : static_cast<int64_t>(ahead) - kTemporalReferenceModulus;
    display_order_ += step;
  }
  picture_in_gop_ = true;
  ++coded_order_;
}

void Extractor::gop_start() {
  report(fields_.gop_start());
  gop_.gop = static_cast<int64_t>(totals_.gops++);
  gop_.first_frame = fields_.first_frame_of_gop();
  picture_in_gop_ = false;
}

void Extractor::user_data(const uint8_t* payload, size_t len) {
  uint32_t identifier = big_endian_word(payload, len);
  if (len > kAttributeOffset && identifier == kCaptionSignature) {
    dvd_record(payload, len);
  } else if (len > kA53TypeOffset && identifier == kA53Identifier &&
             payload[kA53TypeOffset] == kA53CaptionDataType) {
    a53_record(payload, len);
  }
  report_if_full();
}

void Extractor::dvd_record(const uint8_t* payload, size_t len) {
  const uint8_t attribute = payload[kAttributeOffset];
  const bool data_first = (attribute & kAttributePatternBit) != 0;
  const size_t pair_count = (attribute >> kAttributeCountShift) & kAttributeCountMask;
  const size_t described = 2 * pair_count + ((attribute & kAttributeTruncateBit) != 0 ? 1 : 0);
  // The elements are trusted over the attribute byte: they run until a byte
  // that is no marker or the next start code.
  bool agrees = true;
  size_t k = 0;
  for (size_t at = kFirstElementOffset; at + kElementSize <= len; at += kElementSize, ++k) {
    const uint8_t marker = payload[at];
    if (marker != kDataMarker && marker != kFillerMarker) break;
    (marker == kDataMarker ? gop_.field1 : gop_.field2).push_back(pair_at(payload + at + 1));
    const bool first_of_pair = k % 2 == 0;
    const uint8_t described_marker = first_of_pair == data_first ? kDataMarker : kFillerMarker;
    if (k >= described || marker != described_marker) agrees = false;
  }
  if (k != described) agrees = false;
  ++gop_.dvd_records;
  ++totals_.dvd_records;
  gop_.dvd_attribute = attribute;
  if (!agrees) {
    gop_.attribute_disagrees = true;
    ++totals_.disagreeing_records;
  }
}

void Extractor::a53_record(const uint8_t* payload, size_t len) {
  ++gop_.a53_records;
  ++totals_.a53_records;
  if (len < kA53HeaderSize || (payload[kA53FlagsOffset] & kProcessCcDataBit) == 0) return;
  // Before any picture of the GOP the pairs have no place to wait in: they
  // go first.
  std::vector<uint16_t>* field1 = &a53_field1_;
  std::vector<uint16_t>* field2 = &a53_field2_;
  if (picture_in_gop_) {
    if (pending_.empty() || pending_.back().coded_order != coded_order_) {
      if (pending_.size() == kReorderDepth) emit_shown_first();
      pending_.push_back({display_order_, coded_order_, {}, {}});
    }
    field1 = &pending_.back().field1;
    field2 = &pending_.back().field2;
  }
  const size_t count = payload[kA53FlagsOffset] & kCcCountMask;
  for (size_t i = 0, at = kA53HeaderSize; i < count && at + kCcTripleSize <= len;
       ++i, at += kCcTripleSize) {
    const uint8_t head = payload[at];
    if ((head & kCcValidBit) == 0) continue;
    const uint8_t type = head & kCcTypeMask;
    if (type == kCcTypeField1) field1->push_back(pair_at(payload + at + 1));
    if (type == kCcTypeField2) field2->push_back(pair_at(payload + at + 1));
  }
}

void Extractor::emit_shown_first() {
  auto first = std::min_element(pending_.begin(), pending_.end(), shown_before);
  a53_field1_.insert(a53_field1_.end(), first->field1.begin(), first->field1.end());
  a53_field2_.insert(a53_field2_.end(), first->field2.begin(), first->field2.end());
  pending_.erase(first);
}

void Extractor::flush_pending() {
  while (!pending_.empty()) emit_shown_first();
}

void Extractor::report(uint32_t frames) {
  flush_pending();
  const bool ahead_of_gops = gop_.gop < 0;
  if (!ahead_of_gops || gop_.dvd_records + gop_.a53_records > 0) {
    gop_.frames = frames;
    if (gop_.dvd_records > 0) {
      gop_.kind = RecordKind::kDvd;
    } else if (gop_.a53_records > 0) {
      gop_.kind = RecordKind::kA53;
      std::swap(gop_.field1, a53_field1_);
      std::swap(gop_.field2, a53_field2_);
    }
    on_gop_(gop_);
  }
  // A fresh report that keeps the number and the pair buffers' room.
  GopCaptions next;
  next.gop = gop_.gop;
  next.field1 = std::move(gop_.field1);
  next.field2 = std::move(gop_.field2);
  next.field1.clear();
  next.field2.clear();
  gop_ = std::move(next);
  a53_field1_.clear();
  a53_field2_.clear();
}

void Extractor::report_if_full() {
  if (gop_.gop >= 0) return;
  if (gop_.field1.size() + gop_.field2.size() + a53_field1_.size() + a53_field2_.size() >=
      kPairsAheadOfGopsPerReport) {
    // Pictures still waiting for their display place stay for the next piece.
    std::vector<PendingPicture> waiting = std::move(pending_);
    pending_.clear();
    report(0);
    pending_ = std::move(waiting);
  }
}

}  // namespace

ExtractTotals extract_captions(BitReader& reader, const GopCaptionsSink& on_gop) {
  Extractor extractor(on_gop);
  extractor.scan(reader);
  return extractor.totals();
}

void append_field_pairs(const GopCaptions& gop, CaptionField field,
                        std::vector<uint16_t>& pairs) {
  const std::vector<uint16_t>& from = field == CaptionField::kField1 ? gop.field1 : gop.field2;
  pairs.insert(pairs.end(), from.begin(), from.end());
}

void drop_trailing_nulls(std::vector<uint16_t>& pairs) {
  while (!pairs.empty() && pairs.back() == kNullPair) pairs.pop_back();
}

std::vector<FramePair> pairs_on_frames(const GopCaptions& gop, CaptionField field) {
  std::vector<FramePair> placed;
  if (gop.gop < 0) return placed;
  const std::vector<uint16_t>& from = field == CaptionField::kField1 ? gop.field1 : gop.field2;
  placed.reserve(from.size());
  for (size_t j = 0; j < from.size(); ++j) placed.push_back({gop.first_frame + j, from[j]});
  return placed;
}

}  // namespace tamrix
