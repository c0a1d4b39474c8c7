// Caption extract pass: DVD records in both element orders, with cut pairs
// and with attribute bytes that lie; A/53 pairs put in display order, their
// DTVCC and invalid triples left out; records across the input chunk seam;
// streams without GOP headers; read errors; runs of slice codes, which the
// search goes through in one go. Then the round trip through the insertion
// run: whatever tamrix puts into a stream comes back out, each pair on the
// frame it was meant for.
//
// Replay a failure with TAMRIX_TEST_SEED=<the printed seed>.
#include "captions/caption_extract.h"
#include "captions/frame_count_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tamrix/insertion_run.h"
#include "tamrix/run_context.h"
#include "stream/bit_reader.h"
#include "mpeg/start_codes.h"
#include "captions/record_layout.h"
#include "stream/buffer_sizes.h"
#include "support/fixtures.h"
#include "support/memory_files.h"
#include "support/random_stream.h"
#include "support/stream_builder.h"
#include "unit/search_kernel_param.h"

namespace tamrix::testing {
namespace {

using Pairs = std::vector<uint16_t>;
using Triple = StreamBuilder::CcTriple;

constexpr int kIPicture = 1;
constexpr int kPPicture = 2;
constexpr int kBPicture = 3;
constexpr uint32_t kSliceStartCode = 0x00000101;
constexpr size_t kStartCodeBytes = 4;

uint16_t p(int n) { return caption_pair(n); }
Pairs nulls(size_t n) { return Pairs(n, kNullPair); }
Triple f1(int n) { return {true, kCcTypeField1, p(n)}; }

struct Extracted {
  std::vector<GopCaptions> gops;
  ExtractTotals totals;

  // The caption source file's pair sequence of one field.
  Pairs sequence(CaptionField field) const {
    Pairs pairs;
    for (const GopCaptions& gop : gops) append_field_pairs(gop, field, pairs);
    drop_trailing_nulls(pairs);
    return pairs;
  }
};

Extracted extract(const Bytes& stream, const FaultPlan& faults = {}) {
  MemoryFileSystem fs;
  fs.files["in.m2v"] = stream;
  fs.faults = faults;
  BitReader reader(fs);
  Extracted result;
  if (!reader.open_input("in.m2v").ok()) {
    ADD_FAILURE() << "the stream did not open";
    return result;
  }
  result.totals =
      extract_captions(reader, [&](const GopCaptions& gop) { result.gops.push_back(gop); });
  reader.close_input();
  return result;
}

// ---------------------------------------------------------------------------
// DVD records, one GOP each.

struct DvdCase {
  std::string edge;
  Bytes record;
  Pairs field1;
  Pairs field2;
  bool disagrees;
};

std::ostream& operator<<(std::ostream& os, const DvdCase& c) { return os << c.edge; }

Pairs first_pairs(int n) {
  Pairs pairs;
  for (int i = 0; i < n; ++i) pairs.push_back(p(i));
  return pairs;
}

std::string repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

const DvdCase kDvdCases[] = {
    {"DataFirst", rec(0x86, "DFDFDF", 0), first_pairs(3), nulls(3), false},
    {"FillerFirst", rec(0x06, "FDFDFD", 0), first_pairs(3), nulls(3), false},
    {"DataFirstWithCutPairEndsOnData", rec(0x87, "DFDFDFD", 0), first_pairs(4), nulls(3), false},
    {"FillerFirstWithCutPairEndsOnFiller", rec(0x07, "FDFDFDF", 0), first_pairs(3), nulls(4),
     false},
    {"FifteenPairsFillerFirst", rec(0x1E, repeat("FD", 15), 0), first_pairs(15), nulls(15),
     false},
    {"FifteenPairsFillerFirstCut", rec(0x1F, repeat("FD", 15) + "F", 0), first_pairs(15),
     nulls(16), false},
    {"FifteenPairsDataFirstCut", rec(0x9F, repeat("DF", 15) + "D", 0), first_pairs(16),
     nulls(15), false},
    {"Field2CaptionsOfARealDisc",
     StreamBuilder().code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({0x84})
         .data_element(p(0)).bytes({kFillerMarker}).value(p(100), 2)
         .data_element(p(1)).bytes({kFillerMarker}).value(p(101), 2),
     first_pairs(2), {p(100), p(101)}, false},
    {"ZeroStuffingAfterTheElementsIsNoElement",
     StreamBuilder().bytes(rec(0x84, "DFDF", 0)).fill(3, 0), first_pairs(2), nulls(2), false},
    {"ElementsEndAtAByteThatIsNoMarker",
     StreamBuilder().bytes(rec(0x84, "DFDF", 0)).bytes({0x12, kDataMarker, 0x34, 0x56}),
     first_pairs(2), nulls(2), false},
    {"ElementCutByTheNextStartCodeIsDropped",
     StreamBuilder().bytes(rec(0x84, "DFDF", 0)).bytes({kDataMarker, 0x34}), first_pairs(2),
     nulls(2), false},
    {"CountTooSmallTrustsTheElements", rec(0x84, "DFDFDF", 0), first_pairs(3), nulls(3), true},
    {"CountTooLargeTrustsTheElements", rec(0x8A, "DFDF", 0), first_pairs(2), nulls(2), true},
    {"OrderThatDisagreesTrustsTheElements", rec(0x86, "FDFDFD", 0), first_pairs(3), nulls(3),
     true},
    {"TruncateBitWithoutItsCutPair", rec(0x87, "DFDFDF", 0), first_pairs(3), nulls(3), true},
};

class ExtractDvdRecord : public ::testing::TestWithParam<DvdCase> {};

TEST_P(ExtractDvdRecord, TakesTheElementsInOrderAndChecksTheAttribute) {
  const DvdCase& c = GetParam();
  Extracted e = extract(StreamBuilder().gop().bytes(c.record).picture().bytes({0x5A}));
  ASSERT_EQ(e.gops.size(), 1u);
  const GopCaptions& gop = e.gops[0];
  EXPECT_EQ(gop.gop, 0);
  EXPECT_EQ(gop.kind, RecordKind::kDvd);
  EXPECT_EQ(gop.dvd_records, 1u);
  EXPECT_EQ(gop.dvd_attribute, c.record[kRecordHeaderSize - 1]);
  EXPECT_EQ(gop.field1, c.field1);
  EXPECT_EQ(gop.field2, c.field2);
  EXPECT_EQ(gop.attribute_disagrees, c.disagrees);
  EXPECT_EQ(e.totals.disagreeing_records, c.disagrees ? 1u : 0u);
  EXPECT_EQ(e.totals.dvd_records, 1u);
  EXPECT_EQ(e.totals.pictures, 1u);
  EXPECT_FALSE(e.totals.failed);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractDvdRecord, ::testing::ValuesIn(kDvdCases),
                         [](const auto& info) { return info.param.edge; });

// ---------------------------------------------------------------------------
// A/53 captions.

struct A53Case {
  std::string edge;
  Bytes stream;
  std::vector<Pairs> field1;  // per report
  std::vector<Pairs> field2;
};

std::ostream& operator<<(std::ostream& os, const A53Case& c) { return os << c.edge; }

const A53Case kA53Cases[] = {
    {"IPBBCodedOrderComesOutInDisplayOrder",
     StreamBuilder().gop()
         .coded_picture(0, kIPicture).a53_captions({f1(0)})
         .coded_picture(3, kPPicture).a53_captions({f1(3)})
         .coded_picture(1, kBPicture).a53_captions({f1(1)})
         .coded_picture(2, kBPicture).a53_captions({f1(2)}),
     {first_pairs(4)}, {{}}},
    {"OpenGopBPicturesShowBeforeTheirIPicture",
     StreamBuilder().gop()
         .coded_picture(2, kIPicture).a53_captions({f1(2)})
         .coded_picture(0, kBPicture).a53_captions({f1(0)})
         .coded_picture(1, kBPicture).a53_captions({f1(1)})
         .gop()
         .coded_picture(1, kIPicture).a53_captions({f1(4)})
         .coded_picture(0, kBPicture).a53_captions({f1(3)}),
     {first_pairs(3), {p(3), p(4)}}, {{}, {}}},
    {"FieldPicturesOfOneFrameKeepCodedOrder",
     StreamBuilder().gop()
         .coded_picture(1, kPPicture).picture_coding_extension(1, true, false)
         .a53_captions({f1(2)})
         .coded_picture(1, kPPicture).picture_coding_extension(2, true, false)
         .a53_captions({f1(3)})
         .coded_picture(0, kBPicture).picture_coding_extension(1, true, false)
         .a53_captions({f1(0)})
         .coded_picture(0, kBPicture).picture_coding_extension(2, true, false)
         .a53_captions({f1(1)}),
     {first_pairs(4)}, {{}}},
    {"DtvccAndInvalidTriplesAreLeftOut",
     StreamBuilder().gop().coded_picture(0, kIPicture)
         .a53_captions({f1(0), {false, kCcTypeField1, p(1)}, {true, 2, p(2)}, {true, 3, p(3)},
                        {true, kCcTypeField2, p(4)}, {false, kCcTypeField2, p(5)}, f1(6)}),
     {{p(0), p(6)}}, {{p(4)}}},
    {"ProcessCcDataFlagOffLeavesAllOut",
     StreamBuilder().gop().coded_picture(0, kIPicture).a53_captions({f1(0)}, false),
     {{}}, {{}}},
    {"TriplesCutByTheNextStartCodeKeepTheWholeOnes",
     StreamBuilder().gop().coded_picture(0, kIPicture)
         .code(kUserDataStartCode).value(kA53Identifier, 4)
         .bytes({kA53CaptionDataType, kProcessCcDataBit | 3, 0xFF})
         .bytes({0xFC, 0x11, 0x22, 0xFC, 0x33, 0x44, 0xFC, 0x55})
         .coded_picture(1, kPPicture),
     {{0x1122, 0x3344}}, {{}}},
    {"CcDataAheadOfAnyPictureGoesFirst",
     StreamBuilder().gop().a53_captions({f1(0)})
         .coded_picture(1, kPPicture).a53_captions({f1(2)})
         .coded_picture(0, kBPicture).a53_captions({f1(1)}),
     {first_pairs(3)}, {{}}},
    {"TemporalReferenceWrapsWithoutGopHeaders",
     StreamBuilder()
         .coded_picture(1022, kIPicture).a53_captions({f1(0)})
         .coded_picture(1, kPPicture).a53_captions({f1(3)})
         .coded_picture(1023, kBPicture).a53_captions({f1(1)})
         .coded_picture(0, kBPicture).a53_captions({f1(2)}),
     {first_pairs(4)}, {{}}},
};

class ExtractA53 : public ::testing::TestWithParam<A53Case> {};

TEST_P(ExtractA53, TakesValidLine21TriplesInDisplayOrder) {
  const A53Case& c = GetParam();
  Extracted e = extract(c.stream);
  ASSERT_EQ(e.gops.size(), c.field1.size());
  for (size_t i = 0; i < e.gops.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(e.gops[i].kind, RecordKind::kA53);
    EXPECT_EQ(e.gops[i].field1, c.field1[i]);
    EXPECT_EQ(e.gops[i].field2, c.field2[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractA53, ::testing::ValuesIn(kA53Cases),
                         [](const auto& info) { return info.param.edge; });

// A GOP with both kinds gives the pairs of its DVD record.
TEST(ExtractMixedKinds, DvdRecordWinsOverA53InOneGop) {
  Extracted e = extract(StreamBuilder().gop().bytes(rec(0x82, "DF", 0))
                            .coded_picture(0, kIPicture).a53_captions({f1(7)}));
  ASSERT_EQ(e.gops.size(), 1u);
  EXPECT_EQ(e.gops[0].kind, RecordKind::kDvd);
  EXPECT_EQ(e.gops[0].field1, Pairs{p(0)});
  EXPECT_EQ(e.gops[0].a53_records, 1u);
  EXPECT_EQ(e.totals.a53_records, 1u);
}

// ---------------------------------------------------------------------------
// Where records stand in the stream.

// Every split of a record between two input chunks, start code included.
TEST(ExtractChunkSeam, RecordSplitAnywhereAcrossTheSeamReadsWhole) {
  struct SeamRecord {
    Bytes bytes;
    RecordKind kind;
    Pairs field1;
  };
  const SeamRecord records[] = {
      {rec(0x87, "DFDFDFD", 0), RecordKind::kDvd, first_pairs(4)},
      {StreamBuilder().a53_captions({f1(0), f1(1), {true, kCcTypeField2, p(9)}}),
       RecordKind::kA53, first_pairs(2)},
  };
  const Bytes head = StreamBuilder().gop().coded_picture(0, kIPicture);
  for (const SeamRecord& r : records) {
    for (size_t before_seam = 1; before_seam < r.bytes.size() + kStartCodeBytes; ++before_seam) {
      SCOPED_TRACE("record bytes ahead of the seam: " + std::to_string(before_seam));
      StreamBuilder s;
      s.bytes(head);
      s.code(kSliceStartCode).fill(kChunkSize - head.size() - kStartCodeBytes - before_seam, 0xAA);
      ASSERT_EQ(s.size() + before_seam, kChunkSize);
      Extracted e = extract(s.bytes(r.bytes).coded_picture(1, kPPicture).build());
      ASSERT_EQ(e.gops.size(), 1u);
      EXPECT_EQ(e.gops[0].kind, r.kind);
      EXPECT_EQ(e.gops[0].field1, r.field1);
      EXPECT_FALSE(e.gops[0].attribute_disagrees);
      EXPECT_EQ(e.totals.pictures, 2u);
    }
  }
}

TEST(ExtractStreamShape, WithoutGopHeadersEverythingIsGopMinusOne) {
  Extracted e = extract(StreamBuilder().bytes(rec(0x82, "DF", 0)).picture()
                            .coded_picture(1, kPPicture).a53_captions({f1(5)}));
  ASSERT_EQ(e.gops.size(), 1u);
  const GopCaptions& gop = e.gops[0];
  EXPECT_EQ(gop.gop, -1);
  EXPECT_EQ(gop.first_frame, 0u);
  EXPECT_EQ(gop.frames, 0u);
  EXPECT_EQ(gop.field1, Pairs{p(0)});
  EXPECT_EQ(gop.dvd_records, 1u);
  EXPECT_EQ(gop.a53_records, 1u);
  EXPECT_TRUE(pairs_on_frames(gop, CaptionField::kField1).empty());
  EXPECT_EQ(e.totals.gops, 0u);
  EXPECT_EQ(e.totals.pictures, 2u);
  EXPECT_EQ(e.totals.frames, 0u);
}

TEST(ExtractStreamShape, RecordAheadOfTheFirstGopHeaderIsGopMinusOneThenGopsCountFromZero) {
  Extracted e = extract(StreamBuilder().bytes(rec(0x82, "DF", 0)).picture()
                            .gop().bytes(rec(0x82, "DF", 1)).picture()
                            .gop().picture());
  ASSERT_EQ(e.gops.size(), 3u);
  EXPECT_EQ(e.gops[0].gop, -1);
  EXPECT_EQ(e.gops[0].field1, Pairs{p(0)});
  EXPECT_EQ(e.gops[1].gop, 0);
  EXPECT_EQ(e.gops[1].field1, Pairs{p(1)});
  EXPECT_EQ(e.gops[2].gop, 1);
  EXPECT_EQ(e.gops[2].kind, RecordKind::kNone);
  EXPECT_EQ(e.gops[2].first_frame, 1u);
  EXPECT_EQ(e.sequence(CaptionField::kField1), (Pairs{p(0), p(1)}));
  EXPECT_EQ(e.totals.gops, 2u);
  EXPECT_EQ(e.totals.frames, 2u);
}

// Without GOP headers the pass still holds only so many pairs at a time.
TEST(ExtractStreamShape, LongStretchWithoutGopHeadersComesInPiecesInOrder) {
  constexpr int kPictures = 201;  // I P B in coded order, 67 times
  constexpr int kTriplesPerPicture = 31;
  constexpr int kFirstTemporalReference = 900;  // wraps past 1023 on the way
  const int offset_in_display[] = {0, 2, 1};
  const int coding_type[] = {kIPicture, kPPicture, kBPicture};
  StreamBuilder s;
  for (int picture = 0; picture < kPictures; ++picture) {
    const int slot = picture % 3;
    const int shown = picture - slot + offset_in_display[slot];
    std::vector<Triple> triples;
    for (int t = 0; t < kTriplesPerPicture; ++t) {
      triples.push_back(f1(shown * kTriplesPerPicture + t));
    }
    s.coded_picture((kFirstTemporalReference + shown) % 1024, coding_type[slot])
        .a53_captions(triples);
  }
  Extracted e = extract(s);
  ASSERT_GE(e.gops.size(), 2u);
  for (const GopCaptions& gop : e.gops) {
    EXPECT_EQ(gop.gop, -1);
    EXPECT_LT(gop.field1.size(), 2 * kPairsAheadOfGopsPerReport);
  }
  EXPECT_EQ(e.sequence(CaptionField::kField1), first_pairs(kPictures * kTriplesPerPicture));
  EXPECT_EQ(e.totals.a53_records, static_cast<uint64_t>(kPictures));
}

TEST(ExtractStreamShape, ReadErrorEndsTheScanAsFailed) {
  // Records on both sides of the first seam; the second chunk's read fails.
  StreamBuilder s;
  s.gop().bytes(rec(0x82, "DF", 0)).picture().code(kSliceStartCode).fill(kChunkSize, 0xAA);
  s.gop().bytes(rec(0x82, "DF", 1)).picture();
  FaultPlan faults;
  faults.fail_read_call = 1;
  Extracted e = extract(s, faults);
  EXPECT_TRUE(e.totals.failed);
  EXPECT_EQ(e.sequence(CaptionField::kField1), Pairs{p(0)});
  EXPECT_EQ(e.totals.gops, 1u);
  EXPECT_EQ(extract(s).totals.gops, 2u);
}

TEST(ExtractStreamShape, EndCodeEndsTheScan) {
  Extracted e = extract(StreamBuilder().gop().bytes(rec(0x82, "DF", 0)).picture().end_code()
                            .gop().bytes(rec(0x82, "DF", 1)).picture());
  EXPECT_EQ(e.sequence(CaptionField::kField1), Pairs{p(0)});
  EXPECT_EQ(e.totals.gops, 1u);
}

TEST(ExtractHelpers, OnlyTrailingNullsAreDroppedAndPairsLandFromTheGopsFirstFrame) {
  Pairs pairs = {kNullPair, p(0), kNullPair, p(1), kNullPair, kNullPair};
  drop_trailing_nulls(pairs);
  EXPECT_EQ(pairs, (Pairs{kNullPair, p(0), kNullPair, p(1)}));
  Pairs all_null = nulls(3);
  drop_trailing_nulls(all_null);
  EXPECT_TRUE(all_null.empty());

  GopCaptions gop;
  gop.gop = 4;
  gop.first_frame = 60;
  gop.field2 = {p(0), p(1)};
  std::vector<FramePair> placed = pairs_on_frames(gop, CaptionField::kField2);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].frame, 60u);
  EXPECT_EQ(placed[0].pair, p(0));
  EXPECT_EQ(placed[1].frame, 61u);
  EXPECT_EQ(placed[1].pair, p(1));
  EXPECT_TRUE(pairs_on_frames(gop, CaptionField::kField1).empty());
}

// ---------------------------------------------------------------------------
// Runs of slice codes are searched through in one go. Every slice code turned
// into a reserved code (00 00 01 B0), which the pass handles alike but meets
// one search at a time, must give the same reports; under every search kernel.

constexpr uint8_t kReservedCodeByte = 0xB0;

// The stream with each start code the pass sees as a slice code made reserved.
Bytes slices_made_reserved(Bytes stream) {
  uint32_t window = ~uint32_t{0};
  for (uint8_t& byte : stream) {
    window = window << 8 | byte;
    if (!is_start_code(window)) continue;
    if (is_slice_start_code(window)) byte = kReservedCodeByte;
    window = ~uint32_t{0};  // the pass's window starts afresh after every code
  }
  return stream;
}

// Everything a report holds, in a form whose difference can be read.
std::string described(const Extracted& e) {
  std::ostringstream text;
  text << "pictures " << e.totals.pictures << " gops " << e.totals.gops << " frames "
       << e.totals.frames << " dvd " << e.totals.dvd_records << " a53 " << e.totals.a53_records
       << " disagreeing " << e.totals.disagreeing_records << "\n";
  for (const GopCaptions& g : e.gops) {
    text << "gop " << g.gop << " from " << g.first_frame << " frames " << g.frames << " kind "
         << static_cast<int>(g.kind) << " records " << g.dvd_records << "/" << g.a53_records
         << " attribute " << int{g.dvd_attribute} << (g.attribute_disagrees ? " disagrees" : "")
         << " pairs";
    for (uint16_t pair : g.field1) text << " " << pair;
    text << " |";
    for (uint16_t pair : g.field2) text << " " << pair;
    text << "\n";
  }
  return text.str();
}

// GOPs of pictures whose slices hold filler, 00 bytes and other codes, with
// DVD records and A/53 blocks among them, and stretches of dense random
// stream; slice codes come in runs, as in coded pictures.
Bytes slice_rich_stream(Rng& rng, size_t length) {
  StreamBuilder s;
  while (s.size() < length) {
    switch (pick(rng, 0, 9)) {
      case 0:
        s.gop();
        break;
      case 1:
        s.coded_picture(static_cast<int>(pick(rng, 0, 20)), static_cast<int>(pick(rng, 1, 3)));
        if (pick(rng, 0, 1) == 0) s.picture_coding_extension(3, true, pick(rng, 0, 1) == 0);
        break;
      case 2:
        s.bytes(rec(static_cast<uint8_t>(pick(rng, 0, 255)), pick(rng, 0, 1) ? "DFDF" : "FDF",
                    static_cast<int>(pick(rng, 0, 50))));
        break;
      case 3:
        s.a53_captions({f1(static_cast<int>(pick(rng, 0, 50))), {true, kCcTypeField2, p(7)}});
        break;
      case 4: {
        Bytes noise = random_stream(rng, pick(rng, 0, 40));
        s.bytes(noise);
        break;
      }
      default:
        for (size_t n = pick(rng, 1, 12); n > 0; --n) {
          s.code(kStartCodeBase | static_cast<uint32_t>(pick(rng, kFirstSliceStartCode & 0xFF,
                                                             kLastSliceStartCode & 0xFF)));
          Bytes filler;
          const unsigned zeros = static_cast<unsigned>(pick(rng, 0, 12));
          append_dense_bytes(rng, filler, pick(rng, 0, 150), zeros,
                             static_cast<unsigned>(pick(rng, 0, 12)));
          s.bytes(filler);
        }
        break;
    }
  }
  Bytes stream = s.build();
  stream.resize(length);
  return stream;
}

class ExtractPastSlices : public UnderEachSearchKernel {};

TEST_P(ExtractPastSlices, SliceCodesGiveWhatReservedCodesGive) {
  const uint64_t seed = announce_seed();
  for (uint64_t i = 0; i < 800; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 44, i));
    const Bytes stream = slice_rich_stream(rng, pick(rng, 1, 5000));
    const Bytes reserved = slices_made_reserved(stream);
    ASSERT_EQ(described(extract(stream)), described(extract(reserved)));
  }
}

// The same across the input chunk seam: the stretch before it is shared, the
// bytes around it are fresh for every case.
TEST_P(ExtractPastSlices, SliceCodesAcrossTheChunkSeamGiveWhatReservedCodesGive) {
  const uint64_t seed = announce_seed();
  Rng base_rng(case_seed(seed, 45, 0));
  const Bytes base = slice_rich_stream(base_rng, kChunkSize + 600);
  for (uint64_t i = 1; i <= 12; ++i) {
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed));
    Rng rng(case_seed(seed, 45, i));
    Bytes stream(base.begin(), base.begin() + static_cast<ptrdiff_t>(kChunkSize - 300));
    Bytes tail = slice_rich_stream(rng, pick(rng, 280, 900));
    stream.insert(stream.end(), tail.begin(), tail.end());
    ASSERT_EQ(described(extract(stream)), described(extract(slices_made_reserved(stream))));
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ExtractPastSlices, kEverySearchKernel, search_kernel_name);

// ---------------------------------------------------------------------------
// A stream FFmpeg wrote with A/53 captions. Made with FFmpeg 5.1:
//   ffmpeg -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=2.5
//          -c:v mpeg2video -g 15 -bf 2 -q:v 20 src.m2v   (one command)
//   printf '20 50 HELLO A53\n55 70 SECOND|TWO ROWS\n' > s.txt
//   caption_maker s.txt 75 a53_ffmpeg.bin && tamrix src.m2v a53_ffmpeg.bin dvd.m2v
//   ffmpeg -i dvd.m2v -c:v mpeg2video -a53cc 1 -g 15 -bf 2 -q:v 25 a53_ffmpeg.m2v
// FFmpeg hands the DVD record of a GOP on as one cc_data block on the GOP's
// first picture: field 1 carries the caption file's pairs, field 2 nulls.

TEST(ExtractFfmpegA53, GivesBackTheCaptionFileFfmpegWasFed) {
  Bytes stream = fixture("a53_ffmpeg.m2v");
  Bytes captions = fixture("a53_ffmpeg.bin");
  ASSERT_FALSE(stream.empty());
  ASSERT_GT(captions.size(), kCaptionHeaderSize);
  Pairs fed;
  for (size_t at = kCaptionHeaderSize; at + 1 < captions.size(); at += kCaptionPairSize) {
    fed.push_back(static_cast<uint16_t>(captions[at] << 8 | captions[at + 1]));
  }
  drop_trailing_nulls(fed);

  Extracted e = extract(stream);
  EXPECT_EQ(e.sequence(CaptionField::kField1), fed);
  EXPECT_TRUE(e.sequence(CaptionField::kField2).empty());
  EXPECT_EQ(e.totals.pictures, 75u);
  EXPECT_EQ(e.totals.frames, 75u);
  EXPECT_EQ(e.totals.gops, 6u);
  EXPECT_EQ(e.totals.a53_records, 6u);
  EXPECT_EQ(e.totals.dvd_records, 0u);
  uint64_t next_frame = 0;
  for (const GopCaptions& gop : e.gops) {
    EXPECT_EQ(gop.kind, RecordKind::kA53);
    EXPECT_EQ(gop.first_frame, next_frame);
    // One pair a field for every frame of the GOP.
    EXPECT_EQ(gop.field1.size(), gop.frames);
    next_frame += gop.frames;
  }
}

// ---------------------------------------------------------------------------
// Round trip through the insertion run.

// GOPs of varied picture counts and kinds: frame pictures, 3:2 pulldown,
// field pictures, a mix; now and then one of more than 63 frames. Slice
// bytes hold no 00, so no start code hides in them, and are at least four,
// as in real streams: the frame count passes over a start code that stands
// one to three bytes behind the four it reads after another.
Bytes built_stream(Rng& rng, int& gop_count) {
  StreamBuilder s;
  s.sequence_extension(pick(rng, 0, 3) == 0);
  gop_count = static_cast<int>(pick(rng, 1, 12));
  for (int g = 0; g < gop_count; ++g) {
    s.gop();
    const size_t pictures = pick(rng, 0, 9) == 0 ? pick(rng, 60, 80) : pick(rng, 1, 20);
    const size_t kind = pick(rng, 0, 3);
    for (size_t i = 0; i < pictures; ++i) {
      size_t shape = kind == 3 ? pick(rng, 0, 2) : kind;
      if (shape == 0) s.picture();
      if (shape == 1) s.pulldown_pictures(1, i % 2 == 1);
      if (shape == 2) s.field_pictures(2);
      s.code(kSliceStartCode);
      for (size_t b = pick(rng, 4, 30); b > 0; --b) {
        s.bytes({static_cast<uint8_t>(pick(rng, 1, 255))});
      }
    }
  }
  return s;
}

// Pairs from a small alphabet, half of them null, so that nulls stand inside
// the sequence and at its end.
Pairs random_pairs(Rng& rng, size_t count) {
  const uint16_t alphabet[] = {kNullPair, kNullPair, kNullPair, 0x0000, 0x9420, 0x1C2F, 0xC1C2};
  Pairs pairs;
  for (size_t i = 0; i < count; ++i) {
    pairs.push_back(pick(rng, 0, 1) == 0 ? alphabet[pick(rng, 0, 6)]
                                         : static_cast<uint16_t>(pick(rng, 0, 0xFFFF)));
  }
  return pairs;
}

Bytes caption_file_of(const Pairs& pairs) {
  StreamBuilder file;
  file.value(0xFFFFFFFF, 4);
  for (uint16_t pair : pairs) file.value(pair, 2);
  return file;
}

uint16_t pair_or_null(const Pairs& pairs, uint64_t n) {
  return n < pairs.size() ? pairs[n] : kNullPair;
}

struct Inserted {
  Bytes output;
  std::vector<uint32_t> frames;  // the frame count of each GOP of the video

  uint32_t frames_of(int64_t gop) const {
    return gop >= 0 && static_cast<uint64_t>(gop) < frames.size() ? frames[gop] : 0;
  }
};

Inserted insert(const Bytes& video, const Pairs& pairs, const std::string& analysis = "") {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["in.m2v"] = video;
  fs.files["cap.bin"] = caption_file_of(pairs);
  if (!analysis.empty()) fs.files["in.ga"] = bytes_of(analysis);
  RunContext run(fs, console);
  int status = run_insertion(run, "in.m2v", "cap.bin", "out.m2v",
                             analysis.empty() ? std::nullopt : std::optional<std::string>("in.ga"));
  EXPECT_EQ(status, 0) << console.out << console.err;
  BitReader reader(fs);
  return {fs.files["out.m2v"], count_frames(reader, "in.m2v").frames};
}

size_t records_in(const Bytes& stream) {
  const Bytes head = StreamBuilder().code(kUserDataStartCode).value(kCaptionSignature, 4);
  size_t count = 0;
  for (auto at = stream.begin();
       (at = std::search(at, stream.end(), head.begin(), head.end())) != stream.end(); ++at) {
    ++count;
  }
  return count;
}

// The pairs the frame-count layout puts in: each GOP with a record takes its
// frame count of pairs, of which the record holds the first 63.
void check_frame_count_round_trip(const Bytes& video, const Pairs& pairs, bool check_frames) {
  Inserted in = insert(video, pairs);
  Extracted e = extract(in.output);
  EXPECT_FALSE(e.totals.failed);
  EXPECT_EQ(e.totals.dvd_records, records_in(in.output));
  EXPECT_EQ(e.totals.disagreeing_records, 0u);
  Pairs expected;
  uint64_t drawn = 0;
  for (const GopCaptions& gop : e.gops) {
    ASSERT_GE(gop.gop, 0);
    if (gop.kind != RecordKind::kDvd) continue;
    const uint32_t frames = in.frames_of(gop.gop);
    for (uint32_t j = 0; j < std::min<uint32_t>(frames, kMaxPairCount); ++j) {
      expected.push_back(pair_or_null(pairs, drawn + j));
    }
    drawn += frames;
    EXPECT_EQ(gop.field2, nulls(gop.field1.size()));
  }
  drop_trailing_nulls(expected);
  EXPECT_EQ(e.sequence(CaptionField::kField1), expected);
  if (!check_frames) return;

  // Frame numbers as the insertion counted them: pair n of the caption file
  // went to frame n.
  ASSERT_EQ(e.gops.size(), in.frames.size());
  uint64_t first_frame = 0;
  for (const GopCaptions& gop : e.gops) {
    EXPECT_EQ(gop.frames, in.frames_of(gop.gop));
    EXPECT_EQ(gop.first_frame, first_frame);
    for (const FramePair& placed : pairs_on_frames(gop, CaptionField::kField1)) {
      EXPECT_EQ(placed.pair, pair_or_null(pairs, placed.frame)) << "frame " << placed.frame;
    }
    first_frame += gop.frames;
  }
  EXPECT_EQ(e.totals.frames, first_frame);
  EXPECT_EQ(e.totals.gops, in.frames.size());
}

TEST(ExtractRoundTrip, FrameCountLayoutGivesBackThePairsOnTheirFrames) {
  const uint64_t seed = announce_seed();
  for (uint64_t i = 0; i < 60; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Rng rng(case_seed(seed, 41, i));
    int gops = 0;
    Bytes video = built_stream(rng, gops);
    Pairs pairs = random_pairs(rng, pick(rng, 0, 90 * static_cast<size_t>(gops)));
    check_frame_count_round_trip(video, pairs, true);
  }
}

// Dense random streams: start codes a few bytes apart, zero runs, cut
// extensions, end codes, and sizes across the input chunk. The frame count and
// the mux may number such streams' GOPs apart, so only the pairs are checked.
TEST(ExtractRoundTrip, FrameCountLayoutOnDenseRandomStreamsGivesBackThePairs) {
  const uint64_t seed = announce_seed();
  StreamStyle style;
  style.user_data = false;
  for (uint64_t i = 0; i < 40; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Rng rng(case_seed(seed, 42, i));
    const size_t size = i < 36 ? pick(rng, 1, 6000) : pick(rng, kChunkSize - 64, 2 * kChunkSize);
    // A GOP header first, so the stream cannot pass for a program or transport stream.
    Bytes video = StreamBuilder().gop();
    Bytes body = random_stream(rng, size, style);
    video.insert(video.end(), body.begin(), body.end());
    Pairs pairs = random_pairs(rng, pick(rng, 0, size / 8 + 10));
    check_frame_count_round_trip(video, pairs, false);
  }
}

TEST(ExtractRoundTrip, AttributeTableLayoutGivesBackThePairsAndTheAttributes) {
  const uint64_t seed = announce_seed();
  const uint8_t favourites[] = {0x1F, 0x9F, 0x1E, 0x9E, 0x03, 0x83, 0x00, 0x01, 0x80};
  for (uint64_t i = 0; i < 60; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    Rng rng(case_seed(seed, 43, i));
    int gops = 0;
    Bytes video = built_stream(rng, gops);
    std::vector<uint8_t> attributes;
    std::string analysis = std::to_string(gops - 1) + "\n";
    for (int g = 0; g < gops; ++g) {
      uint8_t a = pick(rng, 0, 1) == 0 ? favourites[pick(rng, 0, std::size(favourites) - 1)]
                                       : static_cast<uint8_t>(pick(rng, 0, 255));
      attributes.push_back(a);
      analysis += std::to_string(a) + "\n";
    }
    Pairs pairs = random_pairs(rng, pick(rng, 0, 70 * static_cast<size_t>(gops)));
    Inserted in = insert(video, pairs, analysis);
    Extracted e = extract(in.output);

    ASSERT_EQ(e.gops.size(), attributes.size());
    Pairs expected;
    for (size_t g = 0; g < attributes.size(); ++g) {
      const uint8_t a = attributes[g];
      const int count = (a >> kAttributeCountShift) & kAttributeCountMask;
      const bool data_first = (a & kAttributePatternBit) != 0;
      const bool cut = (a & kAttributeTruncateBit) != 0;
      const GopCaptions& gop = e.gops[g];
      if (count == 0) {  // the insertion writes no record
        EXPECT_EQ(gop.kind, RecordKind::kNone) << "GOP " << g;
        continue;
      }
      EXPECT_EQ(gop.kind, RecordKind::kDvd) << "GOP " << g;
      EXPECT_EQ(gop.dvd_attribute, a) << "GOP " << g;
      EXPECT_FALSE(gop.attribute_disagrees) << "GOP " << g;
      const size_t data = static_cast<size_t>(count) + (cut && data_first ? 1 : 0);
      EXPECT_EQ(gop.field1.size(), data) << "GOP " << g;
      EXPECT_EQ(gop.field2, nulls(static_cast<size_t>(count) + (cut && !data_first ? 1 : 0)));
      for (size_t j = 0; j < data; ++j) expected.push_back(pair_or_null(pairs, expected.size()));
    }
    drop_trailing_nulls(expected);
    EXPECT_EQ(e.sequence(CaptionField::kField1), expected);
    EXPECT_EQ(e.totals.disagreeing_records, 0u);
  }
}

}  // namespace
}  // namespace tamrix::testing
