// Caption user-data records and the caption source file: the layouts the
// attribute byte describes, the pairs each record draws, and the short-file
// behaviour of the source.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "captions/caption_record.h"
#include "support/memory_files.h"
#include "support/stream_builder.h"

namespace tamrix::testing {
namespace {

// Writes records into an in-memory output file, drawing from "cap.bin".
struct RecordBench {
  // A constructor cannot use ASSERT macros, so a failed open is only recorded by EXPECT and the
  // test body still runs.
  explicit RecordBench(Bytes caption_bytes) {
    fs.files["cap.bin"] = std::move(caption_bytes);
    output = fs.open_for_writing("out");
    writer.reset(output.get());
    EXPECT_TRUE(captions.open_caption_source("cap.bin"));
  }
  void write(int64_t gop, bool use_analysis) {
    write_caption_record(writer, captions, tables, console, gop, use_analysis);
  }
  // Finishes the writer before committing the file under it, and reads the stored bytes only after
  // both, so it belongs after the last write of a test. When no record was written, the result is
  // empty.
  Bytes written() {
    EXPECT_TRUE(writer.finish_output());
    EXPECT_TRUE(output->commit());
    return fs.files["out"];
  }

  // fs and console must stay declared above captions: members are constructed in declaration
  // order, and captions is built from both.
  MemoryFileSystem fs;
  MemoryConsole console;
  OutputWriter writer;
  CaptionSource captions{fs, console};
  GopTables tables;
  std::unique_ptr<OutputFile> output;
};

// Builds the nine bytes that open a record: a four-byte start code, a four-byte signature, then
// the attribute, which therefore lands at offset 8.
Bytes record_head(uint8_t attribute) {
  return StreamBuilder().code(kUserDataStartCode).value(kCaptionSignature, 4).bytes({attribute});
}

// Does no bounds check, so the tests assert the total size before they slice.
Bytes slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from),
               b.begin() + static_cast<ptrdiff_t>(from + count));
}

// The two bytes of caption pair n, as they stand in the file.
uint8_t d(int n) { return static_cast<uint8_t>(caption_pair(n / 2) >> (n % 2 == 0 ? 8 : 0)); }

// Without analysis the attribute is built from the picture count: 15 shifted left by one, with the
// top bit set, gives 0x9E. Each picture gets a data element and a filler element of three bytes
// each, so the size is 9 + 15 * 6 = 99.
TEST(CaptionRecord, WorkedExampleGopOf15Pictures) {
  RecordBench bench(caption_file(40));
  bench.tables.frame_counts = {15};
  bench.write(0, false);
  Bytes out = bench.written();
  ASSERT_EQ(out.size(), 99u);
  // d counts single bytes, not pairs: d(0) and d(1) are the high and low byte of pair 0, d(2) and
  // d(3) those of pair 1.
  EXPECT_EQ(slice(out, 0, 21), (Bytes{0x00, 0x00, 0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8, 0x9E,
                                      0xFF, d(0), d(1), 0xFE, 0x80, 0x80,
                                      0xFF, d(2), d(3), 0xFE, 0x80, 0x80}));
  EXPECT_EQ(slice(out, 93, 6), (Bytes{0xFF, d(28), d(29), 0xFE, 0x80, 0x80}));
  StreamBuilder expected;
  expected.bytes(record_head(0x9E));
  for (int n = 0; n < 15; ++n) expected.data_element(caption_pair(n)).filler_element();
  EXPECT_EQ(out, expected.build());
  // The record's bytes cannot show a pair that was drawn and then lost, so the next read from the
  // source must be the first unused pair.
  EXPECT_EQ(bench.captions.read_caption_pair(), caption_pair(15));
}

// 0x1F has the top bit clear, so filler comes first, and the low bit set, which adds one more
// element: 31 elements, 9 + 31 * 3 = 102 bytes. The extra one is filler here, so still only 15
// pairs are drawn.
TEST(CaptionRecord, WorkedExampleAttribute1F) {
  RecordBench bench(caption_file(40));
  bench.tables.attributes = {0x1F};
  bench.write(0, true);
  Bytes out = bench.written();
  ASSERT_EQ(out.size(), 102u);
  EXPECT_EQ(slice(out, 0, 21), (Bytes{0x00, 0x00, 0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8, 0x1F,
                                      0xFE, 0x80, 0x80, 0xFF, d(0), d(1),
                                      0xFE, 0x80, 0x80, 0xFF, d(2), d(3)}));
  EXPECT_EQ(slice(out, 96, 6), (Bytes{0xFF, d(28), d(29), 0xFE, 0x80, 0x80}));
  EXPECT_EQ(bench.captions.read_caption_pair(), caption_pair(15));
}

// Same size as for 0x1F, but with data first the 31st element is data too, and it takes a
// sixteenth pair from the source.
TEST(CaptionRecord, Attribute9FDrawsOnePairMoreThan1F) {
  RecordBench bench(caption_file(40));
  bench.tables.attributes = {0x9F};
  bench.write(0, true);
  Bytes out = bench.written();
  ASSERT_EQ(out.size(), 102u);
  EXPECT_EQ(slice(out, 96, 6), (Bytes{0xFE, 0x80, 0x80, 0xFF, d(30), d(31)}));
  EXPECT_EQ(bench.captions.read_caption_pair(), caption_pair(16));
}

struct LayoutCase {
  std::string edge;
  bool use_analysis;
  // Goes to tables.attributes when use_analysis is set, otherwise to tables.frame_counts.
  uint32_t entry;        // attribute byte or picture count
  uint8_t attribute;     // written at offset 8
  std::string elements;  // D: data element, F: filler element; empty: no record
};

// Lets a failing case print its name.
std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.edge; }

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Bit 7 of the attribute puts data first, bits 1 to 6 hold the pair count, and bit 0 adds one
// element of the kind that starts each pair. For example, 0x83 is data first, count 1, one extra:
// DFD. A count of zero means no record at all, even when bit 0 is set, as in 0x01 and 0x81. Six
// bits limit the count to 63.
const LayoutCase kLayoutCases[] = {
    {"Attribute9EDataFirst", true, 0x9E, 0x9E, repeat("DF", 15)},
    {"Attribute1FFillerFirstCutToFiller", true, 0x1F, 0x1F, repeat("FD", 15) + "F"},
    {"Attribute9FDataFirstCutToData", true, 0x9F, 0x9F, repeat("DF", 15) + "D"},
    {"Attribute03OnePairCut", true, 0x03, 0x03, "FDF"},
    {"Attribute83OnePairCut", true, 0x83, 0x83, "DFD"},
    {"Attribute7EFillerFirst63Pairs", true, 0x7E, 0x7E, repeat("FD", 63)},
    {"Attribute00NoRecord", true, 0x00, 0, ""},
    {"Attribute01NoRecord", true, 0x01, 0, ""},
    {"Attribute80NoRecord", true, 0x80, 0, ""},
    {"Attribute81NoRecord", true, 0x81, 0, ""},
    {"OnePicture", false, 1, 0x82, "DF"},
    {"FifteenPictures", false, 15, 0x9E, repeat("DF", 15)},
    {"SixtyThreePictures", false, 63, 0xFE, repeat("DF", 63)},
    {"NoPictures", false, 0, 0, ""},
};

class RecordLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayoutTest, WritesItsElements) {
  const LayoutCase& c = GetParam();
  RecordBench bench(caption_file(200));
  if (c.use_analysis) {
    bench.tables.attributes = {static_cast<uint8_t>(c.entry)};
  } else {
    bench.tables.frame_counts = {c.entry};
  }
  bench.write(0, c.use_analysis);
  Bytes out = bench.written();

  StreamBuilder expected;
  // Counts the D elements, so it is both the index of the next expected pair and the number of
  // pairs the record should have consumed. It stays 0 when no record is due, which also proves
  // that nothing was drawn.
  int drawn = 0;
  if (!c.elements.empty()) {
    expected.bytes(record_head(c.attribute));
    for (char e : c.elements) {
      if (e == 'D') {
        expected.data_element(caption_pair(drawn++));
      } else {
        expected.filler_element();
      }
    }
  }
  EXPECT_EQ(out, expected.build());
  EXPECT_EQ(out.size(), c.elements.empty() ? 0 : kRecordHeaderSize + kElementSize * c.elements.size());
  EXPECT_EQ(bench.captions.read_caption_pair(), caption_pair(drawn)) << "pairs drawn";
  EXPECT_EQ(bench.console.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, RecordLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return info.param.edge; });

// 63 pictures need 9 + 126 * 3 = 387 bytes and one picture 9 + 2 * 3 = 15. The second record
// follows the first directly, so its attribute sits at 387 + 8.
TEST(CaptionRecord, SixtyThreeAndOnePictureSizes) {
  RecordBench bench(caption_file(100));
  bench.tables.frame_counts = {63, 1};
  bench.write(0, false);
  bench.write(1, false);
  Bytes out = bench.written();
  ASSERT_EQ(out.size(), 387u + 15u);
  EXPECT_EQ(out[8], 0xFE);
  EXPECT_EQ(out[387 + 8], 0x82);
}

// Each write indexes past the one-entry table that its flag selects: GOP 1 in frame_counts, GOP 7
// in attributes.
TEST(CaptionRecord, GopBeyondTheTableWritesNothing) {
  RecordBench bench(caption_file(4));
  bench.tables.frame_counts = {5};
  bench.tables.attributes = {0x9E};
  bench.write(1, false);
  bench.write(7, true);
  EXPECT_EQ(bench.written(), Bytes{});
}

// GOPs of 64 or more pictures: 63 pairs in the record, the rest drawn and
// dropped so that the next GOP starts at its own first pair.
class LongGopTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LongGopTest, Gets63PairsAndKeepsLaterGopsInStep) {
  const uint32_t pictures = GetParam();
  // The two GOPs draw pictures + 2 pairs, so the file never runs out and a null pair cannot hide a
  // wrong position.
  RecordBench bench(caption_file(static_cast<int>(pictures) + 10));
  bench.tables.frame_counts = {pictures, 2};
  bench.write(0, false);
  bench.write(1, false);
  Bytes out = bench.written();

  StreamBuilder expected;
  expected.bytes(record_head(0xFE));
  for (int n = 0; n < kMaxPairCount; ++n) expected.data_element(caption_pair(n)).filler_element();
  expected.bytes(record_head(0x84));
  // With 70 pictures, pairs 63 to 69 are dropped and the second record starts at pair 70.
  for (int n = 0; n < 2; ++n) {
    expected.data_element(caption_pair(static_cast<int>(pictures) + n)).filler_element();
  }
  EXPECT_EQ(out, expected.build());
  // An exact match, so the GOP of two pictures must add no warning.
  EXPECT_EQ(bench.console.out, "Warning: GOP 0 has " + std::to_string(pictures) +
                                   " frames; its record holds 63 caption pairs.\n");
}

// 64 is the first count that does not fit six bits; 256 and 300 do not fit a byte either, so a
// count cut to eight bits would show up.
INSTANTIATE_TEST_SUITE_P(Pictures, LongGopTest, ::testing::Values(64u, 70u, 256u, 300u));

TEST(CaptionRecord, WarningNamesTheGop) {
  // The source has no pairs to give, so the exact match below also shows that running out prints
  // nothing.
  RecordBench bench(caption_file(0));
  bench.tables.frame_counts = {1, 2, 65};
  bench.write(2, false);
  EXPECT_EQ(bench.console.out, "Warning: GOP 2 has 65 frames; its record holds 63 caption pairs.\n");
}

TEST(CaptionRecord, SurplusPairsChangeNothing) {
  auto records_with = [](int pairs_in_file) {
    RecordBench bench(caption_file(pairs_in_file));
    bench.tables.frame_counts = {2, 1};
    bench.write(0, false);
    bench.write(1, false);
    return bench.written();
  };
  // The two GOPs need 2 + 1 = 3 pairs, so the shorter file holds exactly enough.
  EXPECT_EQ(records_with(100), records_with(3));
}

// --- The caption source on its own ---

struct SourceCase {
  std::string edge;
  Bytes file;
  // The test makes as many reads as there are entries; the repeated nulls at the end check that
  // the source stays exhausted.
  std::vector<uint16_t> pairs;  // what successive reads give
};

std::ostream& operator<<(std::ostream& os, const SourceCase& c) { return os << c.edge; }

// The first four bytes are a header and never come out as a pair of their own. When only one byte
// is left, it becomes the high byte and the low byte keeps what was read before at that position:
// 0x94 after the header gives 0x9422, and 0x97 after 0x942C gives 0x972C.
const SourceCase kSourceCases[] = {
    {"EmptyFile", {}, {kNullPair, kNullPair, kNullPair}},
    {"ShortHeader", {0x11, 0x22, 0x33}, {kNullPair, kNullPair}},
    {"HeaderOnly", {0x11, 0x22, 0x33, 0x44}, {kNullPair, kNullPair}},
    {"HeaderPlusOneByteTakesHeadersSecondByte",
     {0x11, 0x22, 0x33, 0x44, 0x94},
     {0x9422, kNullPair, kNullPair}},
    {"OddTailTakesSecondByteOfPairBefore",
     {0x11, 0x22, 0x33, 0x44, 0x94, 0x2C, 0x97},
     {0x942C, 0x972C, kNullPair, kNullPair}},
    {"PairsInFileOrder",
     {0x11, 0x22, 0x33, 0x44, 0x94, 0x2C, 0x94, 0x20},
     {0x942C, 0x9420, kNullPair}},
};

class CaptionSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CaptionSourceTest, HandsOutPairsThenNulls) {
  const SourceCase& c = GetParam();
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["cap.bin"] = c.file;
  CaptionSource source(fs, console);
  ASSERT_TRUE(source.open_caption_source("cap.bin"));
  std::vector<uint16_t> got;
  for (size_t i = 0; i < c.pairs.size(); ++i) got.push_back(source.read_caption_pair());
  EXPECT_EQ(got, c.pairs);
  // Reaching the end, even inside the header, does not count as a read error.
  EXPECT_FALSE(source.failed());
  // Closing comes before the console check so that a message printed on close would be caught.
  source.close_caption_source();
  EXPECT_EQ(console.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, CaptionSourceTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return info.param.edge; });

// The false return is the only sign of a missing file.
TEST(CaptionSource, MissingFileFailsSilently) {
  MemoryFileSystem fs;
  MemoryConsole console;
  CaptionSource source(fs, console);
  EXPECT_FALSE(source.open_caption_source("gone.bin"));
  EXPECT_EQ(console.out, "");
}

TEST(CaptionSource, ReadErrorGivesNullsAndIsReported) {
  MemoryFileSystem fs;
  MemoryConsole console;
  fs.files["cap.bin"] = caption_file(4);
  // Fails the very first read call, yet the open below still reports success; the error shows in
  // failed() and on the console.
  fs.faults.fail_read_call = 0;
  CaptionSource source(fs, console);
  ASSERT_TRUE(source.open_caption_source("cap.bin"));
  // The pair alone looks like the end of the file, so callers need failed() to tell the two apart.
  EXPECT_EQ(source.read_caption_pair(), kNullPair);
  EXPECT_TRUE(source.failed());
  EXPECT_EQ(console.out, "Unable to read from file cap.bin.\n");
}

}  // namespace
}  // namespace tamrix::testing
