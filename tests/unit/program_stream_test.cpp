// Program-stream demultiplexing: the video of real mplex, FFmpeg and MPEG-1
// files byte for byte, and hand-made packs for the header forms, the streams
// dropped, damage, reads cut anywhere and read errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "mpeg/program_stream.h"
#include "mpeg/start_codes.h"
#include "stream/buffer_sizes.h"
#include "support/fixtures.h"
#include "support/memory_files.h"

namespace tamrix::testing {
namespace {

// Copies the parts in order into one buffer; an empty part adds nothing, which lets a case join an
// empty payload.
Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// How the program stream reaches the demultiplexer and how its video is taken.
struct ReadPattern {
  // SIZE_MAX sets no practical limit, while 1 makes the headers arrive a byte at a time, so a
  // parser that expects a whole header from one read fails.
  size_t max_read;   // bytes per read of the program stream
  size_t read_size;  // bytes asked for per read of the video
};

// The pairs vary both sides apart: 3 and 7 line up with neither headers nor payloads, a read_size
// of 1 drains the video byte by byte, and 2047 falls one short of a 2048-byte pack, so the cut
// moves back through successive packs.
const ReadPattern kReadPatterns[] = {
    {SIZE_MAX, kChunkSize}, {1, kChunkSize}, {3, 7}, {SIZE_MAX, 1}, {2047, 5000},
};

std::string describe(const ReadPattern& p) {
  return "max_read " + std::to_string(p.max_read) + ", read_size " + std::to_string(p.read_size);
}

// A snapshot taken once reading has stopped, so the checks need neither the demultiplexer nor its
// file system to be still alive.
struct Demuxed {
  Bytes video;
  ptrdiff_t last_read = 0;   // what the read that stopped returned
  ptrdiff_t after_end = 0;   // what one more read returned
  DemuxDamage damage;
  int stream_id = 0;
  uint64_t scrambled = 0;
};

// Runs one program stream through the demultiplexer until a read returns 0 or less. fail_read_call
// picks the read of the program stream that fails; callers expecting a clean end leave it at -1.
Demuxed demux(const Bytes& program_stream, ReadPattern pattern, int fail_read_call = -1) {
  MemoryFileSystem fs;
  fs.files["title.vob"] = program_stream;
  fs.faults.max_read = pattern.max_read;
  fs.faults.fail_read_call = fail_read_call;
  // Declared after fs and so destroyed before it, which keeps the file system alive as long as the
  // open file.
  std::unique_ptr<ProgramStreamVideo> video =
      demux_first_video_stream(fs.open_for_reading("title.vob"));
  Demuxed result;
  Bytes buffer(pattern.read_size);
  for (;;) {
    result.last_read = video->read(buffer.data(), buffer.size());
    if (result.last_read <= 0) break;
    // Takes just the bytes returned, since a read may fill less than the buffer and the rest would
    // be left over from an earlier one.
    result.video.insert(result.video.end(), buffer.begin(), buffer.begin() + result.last_read);
  }
  // Asks again after the stop, to show that an end stays an end and an error stays an error. The
  // counters are fetched after this, when the whole input has been dealt with.
  result.after_end = video->read(buffer.data(), buffer.size());
  result.damage = video->damage();
  result.stream_id = video->stream_id();
  result.scrambled = video->scrambled_packets();
  return result;
}

// ---- Builders of hand-made program streams.

Bytes mpeg2_pack(int stuffing = 0) {
  // The fixed part is 14 bytes, these 13 and the stuffing count. The 01 in the top bits of 0x44
  // marks the MPEG-2 form.
  Bytes pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3};
  // The count has the low three bits, so stuffing must be 0 to 7: 7 gives 0xFF, but 8 would leave
  // 0xF8, announcing no stuffing while eight bytes followed.
  pack.push_back(static_cast<uint8_t>(0xF8 | stuffing));
  pack.insert(pack.end(), static_cast<size_t>(stuffing), 0xFF);
  return pack;
}

// The MPEG-1 form is 12 bytes with no stuffing count, told from the other by the 0010 in the top
// bits of 0x21.
const Bytes kMpeg1Pack = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x0B, 0xB9};
// The length 0x000C covers the 12 bytes behind it, so a demultiplexer can step over the header
// without reading its contents.
const Bytes kSystemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x0B, 0xB9,
                             0x06, 0xE1, 0xFF, 0xE0, 0xE0, 0x2E, 0xC0, 0xC0, 0x20};
// Unlike the packets, the end code carries no length: whatever follows starts right behind these
// four bytes.
const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB9};

// 00 00 01 id, then the length of everything behind it.
Bytes packet(uint8_t id, const Bytes& body) {
  // The length is 16 bits, high byte first, so a body must stay within 65535 bytes; a longer one
  // would have its length silently cut down. A body of 300 bytes gives 01 2C.
  Bytes out = {0x00, 0x00, 0x01, id, static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An MPEG-2 packet: a PTS and `extra` stuffing bytes in its header.
Bytes mpeg2_pes(uint8_t id, const Bytes& payload, int extra = 0, uint8_t flags = 0x81) {
  // The top bits 10 of flags mark the MPEG-2 form and 0x80 announces a PTS alone. The third byte
  // counts the five PTS bytes plus the stuffing, so extra may be at most 250, which gives 255, the
  // longest header the byte can state.
  Bytes body = {flags, 0x80, static_cast<uint8_t>(5 + extra), 0x21, 0x00, 0x01, 0x00, 0x01};
  body.insert(body.end(), static_cast<size_t>(extra), 0xFF);
  body.insert(body.end(), payload.begin(), payload.end());
  return packet(id, body);
}

// An MPEG-1 packet with `header` (stuffing, STD buffer, time stamps) as given.
Bytes mpeg1_pes(uint8_t id, const Bytes& header, const Bytes& payload) {
  // The packet length spans header and payload together, so the demultiplexer has to parse the
  // header to learn where the video starts.
  return packet(id, join({header, payload}));
}

// Video bytes with start codes of their own, which must pass untouched.
const Bytes kSequence = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF,
                         0xE0, 0x18, 0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
// Cases cut this record after 7 bytes, and after 2, which splits its start code between packets;
// the halves must join with nothing between them.
const Bytes kCaptionRecord = {0x00, 0x00, 0x01, 0xB2, 0x43, 0x43, 0x01, 0xF8, 0x9E,
                              0xFF, 0x94, 0x20, 0xFE, 0x80, 0x80, 0xFF, 0xC1, 0xC2};
const Bytes kPicture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,
                        0x00, 0x00, 0x01, 0x01, 0x2B, 0xF8, 0x7D, 0x29};
// Holds 00 00 01 E0, the start of a video packet, inside an audio payload. A demultiplexer that
// scanned payloads instead of stepping over them by length would take it for video.
const Bytes kAudio = {0xFF, 0xFD, 0x00, 0x00, 0x01, 0xE0, 0x07, 0xDC, 0x81, 0x80, 0x05};
// Holds a start code that opens no pack or packet, so a search that stopped at any prefix would
// stop too early. It ends in 00 00, which runs into the prefix of the next unit and must still
// count as junk.
const Bytes kJunk = {0x12, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x01, 0x47, 0x00, 0x00};

// Here and in rest_of, n must not exceed the size, since the iterators are not checked.
Bytes first_part(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + n); }
Bytes rest_of(const Bytes& bytes, size_t n) { return Bytes(bytes.begin() + n, bytes.end()); }

// ---- Real program streams (tests/unit/fixtures/README.md says how they were made).

struct FixtureCase {
  std::string program_stream;
  std::string video;  // the elementary stream given to the multiplexer
};

// Lets a failing test print the file name instead of the raw bytes of the parameter.
std::ostream& operator<<(std::ostream& os, const FixtureCase& c) { return os << c.program_stream; }

class ProgramStreamFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ProgramStreamFixture, VideoComesOutAsGivenToTheMultiplexer) {
  const Bytes program_stream = fixture(GetParam().program_stream);
  const Bytes expected = fixture(GetParam().video);
  // Without these two checks, an empty stream compared with an empty expectation would pass and
  // prove nothing.
  ASSERT_FALSE(program_stream.empty());
  ASSERT_FALSE(expected.empty());
  for (const ReadPattern& pattern : kReadPatterns) {
    SCOPED_TRACE(describe(pattern));
    Demuxed out = demux(program_stream, pattern);
    EXPECT_EQ(out.last_read, 0);
    // Compares inside EXPECT_TRUE so that a mismatch reports the two sizes rather than dumping
    // both streams.
    EXPECT_TRUE(out.video == expected) << out.video.size() << " bytes, not " << expected.size();
    EXPECT_EQ(out.damage.spots, 0u);
    EXPECT_EQ(out.stream_id, 0xE0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProgramStreamFixture,
    ::testing::Values(FixtureCase{"ps_mplex_dvd.mpg", "ps_video.m2v"},
                      FixtureCase{"ps_ffmpeg_dvd.vob", "ps_video.m2v"},
                      FixtureCase{"ps_mplex_mpeg1.mpg", "ps_video.m1v"}),
    [](const auto& info) {
      // Test names may hold just letters, digits and underscores, so ps_mplex_dvd.mpg becomes
      // ps_mplex_dvd_mpg.
      std::string name = info.param.program_stream;
      for (char& c : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(ProgramStreamFiles, SystemFileIsDemuxed) {
  std::unique_ptr<InputFile> file =
      system_files().open_for_reading(fixture_path("ps_mplex_dvd.mpg"));
  ASSERT_NE(file, nullptr);
  std::unique_ptr<ProgramStreamVideo> video = demux_first_video_stream(std::move(file));
  // One buffer takes the whole video, so this test holds only while the fixture's video fits in
  // kChunkSize bytes.
  Bytes got(kChunkSize);
  const ptrdiff_t n = read_fully(*video, got.data(), got.size());
  // Must come before the resize: a negative result cast to size_t would ask for an enormous
  // buffer.
  ASSERT_GE(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_TRUE(got == fixture("ps_video.m2v"));
}

// Joined program streams, each closed by an end code, over more than the
// demultiplexer's buffer. mplex writes 2048-byte packs and the buffer holds a
// whole number of them, so a padding packet ahead shifts the buffer's end into
// a pack header, a packet header or a payload: units straddle it.
TEST(ProgramStreamFiles, JoinedStreamsLongerThanTheBufferRunOn) {
  const Bytes one = fixture("ps_mplex_dvd.mpg");
  const Bytes video = fixture("ps_video.m2v");
  // An empty file would also keep the loop below from ever reaching its length.
  ASSERT_FALSE(one.empty());
  // With packs starting at shift, a cut at a multiple of 2048 falls 2048 - shift bytes into a
  // pack: 5 and 8 are inside the pack header, 14 is just behind it, 21 is inside the packet header
  // that follows, and 1048 is well into the pack.
  for (size_t shift : {2043, 2040, 2034, 2027, 1000}) {
    // The packet's own six bytes are taken off, so the padding moves everything behind it by
    // exactly shift.
    Bytes joined = packet(0xBE, Bytes(shift - 6, 0xFF));
    Bytes expected;
    // Grows the input and the expected video in step, one whole copy at a time, until the input is
    // longer than two chunks.
    while (joined.size() < 2 * kChunkSize + 1000) {
      joined.insert(joined.end(), one.begin(), one.end());
      expected.insert(expected.end(), video.begin(), video.end());
    }
    for (const ReadPattern& pattern : {ReadPattern{SIZE_MAX, kChunkSize}, ReadPattern{4099, 333}}) {
      SCOPED_TRACE("shift " + std::to_string(shift) + ", " + describe(pattern));
      Demuxed out = demux(joined, pattern);
      EXPECT_TRUE(out.video == expected) << out.video.size() << " bytes, not " << expected.size();
      EXPECT_EQ(out.damage.spots, 0u);
    }
  }
}

// ---- Hand-made program streams.

struct PackCase {
  // Also serves as the test's name, so it must be unique and made of letters and digits.
  std::string edge;
  Bytes program_stream;
  Bytes video;
  // Counts places, not bytes: a run of junk is one spot however long it is.
  uint64_t damage_spots;
  // Stays 0 when no video packet is met.
  int stream_id;
};

std::ostream& operator<<(std::ostream& os, const PackCase& c) { return os << c.edge; }

// Some expectations come from counting. InputCutInsideAPacketKeepsItsStart keeps 20 bytes of a
// packet: 6 of start code and length, 3 of flags and header length and 5 of PTS leave 6 of
// kPicture. Sixteen MPEG-1 stuffing bytes pass and seventeen are damage, so the pair pins the
// limit. HeaderLongerThanItsPacket announces 0x40 header bytes where one is left. An end code met
// in step ends the video unless a pack follows, but one met during a skip does not.
const PackCase kPackCases[] = {
    {"Mpeg2PacksWithStuffingAndLongHeaders",
     join({mpeg2_pack(), kSystemHeader, mpeg2_pes(0xE0, kSequence), mpeg2_pack(7),
           mpeg2_pes(0xE0, kPicture, 250)}),
     join({kSequence, kPicture}), 0, 0xE0},
    {"CaptionRecordCutAcrossTwoPackets",
     join({mpeg2_pack(), mpeg2_pes(0xE0, join({kSequence, first_part(kCaptionRecord, 7)})),
           mpeg2_pack(), mpeg2_pes(0xC0, kAudio), mpeg2_pack(),
           mpeg2_pes(0xE0, join({rest_of(kCaptionRecord, 7), kPicture}))}),
     join({kSequence, kCaptionRecord, kPicture}), 0, 0xE0},
    {"Mpeg1HeaderForms",
     join({kMpeg1Pack, kSystemHeader,
           mpeg1_pes(0xE0, {0x0F}, kSequence),
           mpeg1_pes(0xE0, {0xFF, 0xFF, 0x0F}, first_part(kCaptionRecord, 2)),
           mpeg1_pes(0xE0, {0x60, 0x2E, 0x21, 0x00, 0x01, 0x00, 0x01}, rest_of(kCaptionRecord, 2)),
           kMpeg1Pack,
           mpeg1_pes(0xE0, {0xFF, 0x60, 0x2E, 0x31, 0x00, 0x03, 0x5F, 0xEB, 0x11, 0x00, 0x03, 0x48,
                            0x75}, kPicture),
           mpeg1_pes(0xE0, join({Bytes(16, 0xFF), {0x0F}}), kSequence)}),
     join({kSequence, kCaptionRecord, kPicture, kSequence}), 0, 0xE0},
    {"PaddingPrivateStreamsAndNavPacksDropped",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), packet(0xBF, join({kAudio, kAudio})),
           packet(0xBD, mpeg2_pes(0xE0, kJunk)), packet(0xBE, Bytes(300, 0xFF)),
           packet(0xBC, kAudio), mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 0, 0xE0},
    {"SecondVideoStreamDropped",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), mpeg2_pes(0xE1, kJunk),
           mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 0, 0xE0},
    {"FirstVideoStreamMetIsFollowed",
     join({mpeg2_pack(), mpeg2_pes(0xC0, kAudio), mpeg2_pes(0xE2, kSequence),
           mpeg2_pes(0xE0, kJunk), mpeg2_pes(0xE2, kPicture)}),
     join({kSequence, kPicture}), 0, 0xE2},
    {"EmptyVideoPacket",
     join({mpeg2_pack(), mpeg2_pes(0xE0, {}), mpeg2_pes(0xE0, kPicture)}), kPicture, 0, 0xE0},
    {"NoVideoStream", join({mpeg2_pack(), mpeg2_pes(0xC0, kAudio)}), {}, 0, 0},
    {"EmptyInput", {}, {}, 0, 0},
    {"LeadingBytesSkipped", join({kJunk, mpeg2_pack(), mpeg2_pes(0xE0, kPicture)}), kPicture, 1,
     0xE0},
    {"JunkBetweenPacksSkippedToTheNextPack",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), kJunk, mpeg2_pack(),
           mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 1, 0xE0},
    {"JunkBeforeAPacketSkippedToThePacket",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), kJunk, mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 1, 0xE0},
    {"VideoHeaderOfNeitherFormSkipped",
     join({mpeg2_pack(), mpeg1_pes(0xE0, {0xC1}, kSequence), mpeg2_pack(),
           mpeg2_pes(0xE0, kPicture)}),
     kPicture, 1, 0xE0},
    {"SeventeenMpeg1StuffingBytesAreDamage",
     join({kMpeg1Pack, mpeg1_pes(0xE0, join({Bytes(17, 0xFF), {0x0F}}), kSequence), kMpeg1Pack,
           mpeg1_pes(0xE0, {0x0F}, kPicture)}),
     kPicture, 1, 0xE0},
    {"HeaderLongerThanItsPacket",
     join({mpeg2_pack(), packet(0xE0, {0x81, 0x80, 0x40, 0x00}), mpeg2_pack(),
           mpeg2_pes(0xE0, kPicture)}),
     kPicture, 1, 0xE0},
    {"PackOfNeitherFormSkipped",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), {0x00, 0x00, 0x01, 0xBA, 0xC4, 0x00},
           mpeg2_pack(), mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 1, 0xE0},
    {"InputCutInsideAPacketKeepsItsStart",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), first_part(mpeg2_pes(0xE0, kPicture), 20)}),
     join({kSequence, first_part(kPicture, 6)}), 1, 0xE0},
    {"InputCutInsideAPackHeader",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), first_part(mpeg2_pack(), 9)}), kSequence, 1,
     0xE0},
    {"EndCodeEndsTheVideo",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), kEndCode, mpeg2_pes(0xE0, kPicture),
           kJunk}),
     kSequence, 0, 0xE0},
    {"PackAfterEndCodeStartsAnotherStream",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), kEndCode, mpeg2_pack(),
           mpeg2_pes(0xE0, kPicture), kEndCode}),
     join({kSequence, kPicture}), 0, 0xE0},
    {"EndCodeMetWhileSkippingDamageIsPassedOver",
     join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence), kJunk, kEndCode, mpeg2_pack(),
           mpeg2_pes(0xE0, kPicture)}),
     join({kSequence, kPicture}), 1, 0xE0},
};

class ProgramStreamPacks : public ::testing::TestWithParam<PackCase> {};

// Damage is not a read error: damaged cases too must end with 0, and with the same counts under
// each pattern, so neither video nor damage may depend on where reads are cut.
TEST_P(ProgramStreamPacks, VideoPayloadComesOutWholeHoweverTheReadsFall) {
  const PackCase& c = GetParam();
  for (const ReadPattern& pattern : kReadPatterns) {
    SCOPED_TRACE(describe(pattern));
    Demuxed out = demux(c.program_stream, pattern);
    EXPECT_EQ(out.last_read, 0);
    EXPECT_EQ(out.after_end, 0);
    EXPECT_EQ(out.video, c.video);
    EXPECT_EQ(out.damage.spots, c.damage_spots);
    EXPECT_EQ(out.stream_id, c.stream_id);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramStreamPacks, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return info.param.edge; });

TEST(ProgramStreamDamage, SkippedBytesAreCounted) {
  const Bytes stream = join({mpeg2_pack(), kJunk, mpeg2_pack(), mpeg2_pes(0xE0, kPicture)});
  Demuxed out = demux(stream, {3, 7});
  EXPECT_EQ(out.damage.spots, 1u);
  // The count is exactly the junk's ten bytes, its last two zeros included, although they touch
  // the zeros of the next pack's prefix.
  EXPECT_EQ(out.damage.skipped_bytes, kJunk.size());
  EXPECT_EQ(out.video, kPicture);
}

TEST(ProgramStreamDamage, ScrambledPacketsAreCountedAndPassedOn) {
  // Bits 5 and 4 of the flags hold the scrambling control: 0x91 sets them to 01 and 0xB1 to 11,
  // both nonzero, while the default 0x81 leaves 00. Hence two packets counted out of three.
  const Bytes stream = join({mpeg2_pack(), mpeg2_pes(0xE0, kSequence, 0, 0x91),
                             mpeg2_pes(0xE0, kPicture), mpeg2_pes(0xE0, kSequence, 0, 0xB1)});
  Demuxed out = demux(stream, {SIZE_MAX, kChunkSize});
  EXPECT_EQ(out.scrambled, 2u);
  EXPECT_EQ(out.video, join({kSequence, kPicture, kSequence}));
}

TEST(ProgramStreamReadError, FailedReadOfTheProgramStreamFailsTheVideoForGood) {
  const Bytes stream = fixture("ps_mplex_dvd.mpg");
  // At 1000 bytes a read these calls fail at the very start, just after it and further in, so the
  // fixture must be long enough to need more than 30 reads.
  for (int call : {0, 1, 6, 30}) {
    SCOPED_TRACE("failing read call " + std::to_string(call));
    Demuxed out = demux(stream, {1000, 100}, call);
    // Video delivered before the failure does not turn the error into an ordinary end, and the
    // next read must repeat it.
    EXPECT_EQ(out.last_read, -1);
    EXPECT_EQ(out.after_end, -1);
  }
}

}  // namespace
}  // namespace tamrix::testing
