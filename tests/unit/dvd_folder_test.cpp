// DVD folders on disk: title sets found by their IFO files in any letter
// case, line-21 flags from a dvdauthor IFO and hand-made ones, the title VOBs
// joined in part order without the menu VOB, gaps, and what a folder lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mpeg/dvd_folder.h"
#include "mpeg/program_stream.h"
#include "support/fixtures.h"
#include "support/memory_files.h"
#include "support/scratch_folder.h"

namespace tamrix::testing {
namespace {

namespace fs = std::filesystem;

// The first bytes of a title set's IFO with `attributes` as the second byte
// of the title VOBs' video attributes (0x18: NTSC, 4:3, no caption bit).
Bytes ifo_with(uint8_t attributes, const char* id = "DVDVIDEO-VTS") {
  // Long enough to hold both attribute bytes at 0x200 and 0x201; all other bytes stay zero.
  Bytes ifo(0x400, 0);
  // Copies the twelve characters of the identifier without a terminating zero.
  std::memcpy(ifo.data(), id, std::strlen(id));
  ifo[0x200] = 0x43;
  // Two bits of this byte carry the caption flags: 0x80 for field 1 and 0x40 for field 2. Added to
  // the plain 0x18 they give 0x98, 0x58 and, with both set, 0xD8.
  ifo[0x201] = attributes;
  return ifo;
}

// Takes its argument by value, so the cut is made on a copy. A length beyond the end would add
// zero bytes.
Bytes first_bytes(Bytes bytes, size_t n) {
  bytes.resize(n);
  return bytes;
}

// Drains a file through a 4096-byte buffer. A read error fails the test, but the bytes read so far
// are still returned, so the caller's own comparison runs as well.
Bytes read_all(InputFile& file) {
  Bytes all, chunk(4096);
  for (;;) {
    ptrdiff_t got = file.read(chunk.data(), chunk.size());
    if (got <= 0) {
      // Zero is the normal end of the file; a negative count is an error and is reported here.
      EXPECT_EQ(got, 0);
      return all;
    }
    // Only the first `got` bytes belong to this read. After a short read the rest of the buffer
    // still holds older data.
    all.insert(all.end(), chunk.begin(), chunk.begin() + got);
  }
}

struct IfoCase {
  std::string edge;
  Bytes ifo;
  // No value means the bytes were not accepted as a title set's IFO, which differs from an
  // accepted IFO with both flags false.
  std::optional<Line21Flags> flags;
};

TEST(DvdFolderIfo, Line21FlagsComeFromTheTitleVideoAttributes) {
  // The two refused hand-made inputs carry the same 0x98 as Field1, so only the changed part can
  // explain the result: the identifier in one, the length in the other. Cut to 0x201 bytes, the
  // last index is 0x200, one short of the byte with the flags.
  const IfoCase cases[] = {
      {"NoCaptionBit", ifo_with(0x18), Line21Flags{false, false}},
      {"Field1", ifo_with(0x98), Line21Flags{true, false}},
      {"Field2", ifo_with(0x58), Line21Flags{false, true}},
      {"BothFields", ifo_with(0xD8), Line21Flags{true, true}},
      {"DvdauthorField1", fixture("dvd_field1_VTS_01_0.IFO"), Line21Flags{true, false}},
      {"VideoManagerIfo", ifo_with(0x98, "DVDVIDEO-VMG"), std::nullopt},
      {"CutBeforeTheAttributes", first_bytes(ifo_with(0x98), 0x201), std::nullopt},
  };
  for (const IfoCase& c : cases) {
    SCOPED_TRACE(c.edge);
    std::optional<Line21Flags> flags = line21_flags_of_ifo(c.ifo.data(), c.ifo.size());
    // Must come before the flags are compared: once both sides agree, a value in `flags` means
    // c.flags can be dereferenced too.
    ASSERT_EQ(flags.has_value(), c.flags.has_value());
    if (flags) {
      EXPECT_EQ(flags->field1, c.flags->field1);
      EXPECT_EQ(flags->field2, c.flags->field2);
    }
  }
}

// Refuses to open names ending in `refused`.
class RefusingFiles final : public ForwardingFileSystem {
 public:
  // Keeps the wrapped file system for forwarding, so that one must outlive this object.
  RefusingFiles(FileSystem& inner, std::string refused)
      : ForwardingFileSystem(inner), refused_(std::move(refused)) {}
  std::unique_ptr<InputFile> open_for_reading(const std::string& name) override {
    // The length is tested first because the subtraction below is unsigned and would wrap round
    // for a shorter name. Matching the end lets a test give just a file name while the code under
    // test opens full paths.
    if (name.size() >= refused_.size() &&
        name.compare(name.size() - refused_.size(), refused_.size(), refused_) == 0) {
      return nullptr;
    }
    return ForwardingFileSystem::open_for_reading(name);
  }

 private:
  std::string refused_;
};

class DvdFolderOnDisk : public ScratchFolderTest {
 protected:
  // Creates the folders on the way, so a name may contain a path. An existing file is replaced,
  // which one test uses to swap a BUP, and the stream is closed on return, so the file can be read
  // straight away.
  void write(const std::string& name, const Bytes& data) const {
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }

  // Title set 1 as dvdauthor makes it, its program stream cut into two VOBs
  // inside a packet, beside a menu VOB that is no program stream; title set 2
  // in lower case; title set 3 with a damaged IFO, its BUP whole, and a gap
  // after its first VOB; VOBs of a title set 4 that has no IFO.
  void write_disc() {
    const Bytes program_stream = fixture("ps_mplex_dvd.mpg");
    // The cut at byte 5000 needs bytes on both sides; otherwise the iterator would pass the end or
    // the second VOB would be empty.
    ASSERT_GT(program_stream.size(), 5000u);
    const auto cut = program_stream.begin() + 5000;
    write("disc/VIDEO_TS/VIDEO_TS.IFO", ifo_with(0x98, "DVDVIDEO-VMG"));
    write("disc/VIDEO_TS/VTS_01_0.IFO", fixture("dvd_field1_VTS_01_0.IFO"));
    write("disc/VIDEO_TS/VTS_01_0.BUP", fixture("dvd_field1_VTS_01_0.IFO"));
    // Filled with a byte pattern of its own, so joining the menu to the titles by mistake would
    // change the stream read back.
    write("disc/VIDEO_TS/VTS_01_0.VOB", Bytes(3000, 0x5A));
    write("disc/VIDEO_TS/VTS_01_1.VOB", Bytes(program_stream.begin(), cut));
    write("disc/VIDEO_TS/VTS_01_2.VOB", Bytes(cut, program_stream.end()));
    write("disc/VIDEO_TS/vts_02_0.ifo", ifo_with(0x58));
    write("disc/VIDEO_TS/vts_02_1.vob", fixture("ps_ffmpeg_dvd.vob"));
    // At 100 bytes it ends long before the attributes at 0x201, so the flags of title set 3 can
    // only come from the BUP below, where 0xD8 sets both.
    write("disc/VIDEO_TS/VTS_03_0.IFO", Bytes(100, 0x5A));
    write("disc/VIDEO_TS/VTS_03_0.BUP", ifo_with(0xD8));
    write("disc/VIDEO_TS/VTS_03_1.VOB", program_stream);
    // Part 2 is never written. This part exists but lies behind the gap, so it must not be joined
    // to part 1.
    write("disc/VIDEO_TS/VTS_03_3.VOB", fixture("ps_ffmpeg_dvd.vob"));
    write("disc/VIDEO_TS/VTS_04_1.VOB", program_stream);
  }
};

TEST_F(DvdFolderOnDisk, TitleSetsAreListedWithFlagsAndVobsFromEitherFolder) {
  write_disc();
  // The caller may name the disc's folder or VIDEO_TS itself; both have to give the same listing.
  for (const std::string& given : {path("disc"), path("disc/VIDEO_TS")}) {
    SCOPED_TRACE(given);
    DvdFolder folder = read_dvd_folder(given, system_files());
    ASSERT_EQ(folder.status, DvdStatus::kOk);
    // Compared as paths rather than strings, so a different separator does not count as a
    // difference.
    EXPECT_EQ(fs::path(folder.video_ts), fs::path(path("disc/VIDEO_TS")));
    // Title set 4 has VOBs but no IFO, so it is not listed.
    ASSERT_EQ(folder.title_sets.size(), 3u);

    const TitleSet& first = folder.title_sets[0];
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(first.vobs, (std::vector<std::string>{path("disc/VIDEO_TS/VTS_01_1.VOB"),
                                                   path("disc/VIDEO_TS/VTS_01_2.VOB")}));
    // Zero means the parts run without a gap; otherwise this is the number of the first part that
    // is absent, as with 2 for title set 3.
    EXPECT_EQ(first.missing_part, 0);
    ASSERT_TRUE(first.line21.has_value());
    EXPECT_TRUE(first.line21->field1);
    EXPECT_FALSE(first.line21->field2);

    const TitleSet& second = folder.title_sets[1];
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(second.vobs, std::vector<std::string>{path("disc/VIDEO_TS/vts_02_1.vob")});
    ASSERT_TRUE(second.line21.has_value());
    EXPECT_FALSE(second.line21->field1);
    EXPECT_TRUE(second.line21->field2);

    const TitleSet& third = folder.title_sets[2];
    EXPECT_EQ(third.number, 3);
    EXPECT_EQ(third.vobs, std::vector<std::string>{path("disc/VIDEO_TS/VTS_03_1.VOB")});
    EXPECT_EQ(third.missing_part, 2);
    ASSERT_TRUE(third.line21.has_value());  // from the BUP
    EXPECT_TRUE(third.line21->field1);
    EXPECT_TRUE(third.line21->field2);
  }
}

TEST_F(DvdFolderOnDisk, TitleVobsReadAsOneProgramStreamWithoutTheMenu) {
  write_disc();
  DvdFolder folder = read_dvd_folder(path("disc"), system_files());
  ASSERT_EQ(folder.status, DvdStatus::kOk);

  // Checks the joined bytes before any demuxing: the two pieces cut at byte 5000 must give back
  // the original file exactly, with no menu bytes in front.
  OpenedTitleSet raw = open_title_set(folder, 1, system_files());
  ASSERT_EQ(raw.status, DvdStatus::kOk);
  EXPECT_TRUE(read_all(*raw.program_stream) == fixture("ps_mplex_dvd.mpg"));

  for (int number : {1, 2, 3}) {
    SCOPED_TRACE("title set " + std::to_string(number));
    OpenedTitleSet opened = open_title_set(folder, number, system_files());
    ASSERT_EQ(opened.status, DvdStatus::kOk);
    EXPECT_EQ(opened.title_set.number, number);
    // The demuxer takes over the stream, so opened.program_stream is empty after this call.
    std::unique_ptr<ProgramStreamVideo> video =
        demux_first_video_stream(std::move(opened.program_stream));
    EXPECT_TRUE(read_all(*video) == fixture("ps_video.m2v"));  // title set 3: part 1 only
    // Asked only once read_all has reached the end, so the count covers the whole stream. For
    // title set 1 that includes the packet split between two VOBs, which must not count as damage.
    EXPECT_EQ(video->damage().spots, 0u);
  }
}

TEST_F(DvdFolderOnDisk, FolderErrorsAreValues) {
  write("plain.txt", {1, 2, 3});
  // An empty file is enough to make the folder exist, so this case fails for lack of title sets
  // and not for lack of a folder.
  write("empty/.keep", {});
  write("vobs_only/VIDEO_TS/VTS_01_1.VOB", {1, 2, 3});
  const struct {
    std::string edge;
    std::string path;
    DvdStatus status;
  } cases[] = {
      {"Missing", path("nothing"), DvdStatus::kNotAFolder},
      {"AFile", path("plain.txt"), DvdStatus::kNotAFolder},
      {"NoVtsFiles", path("empty"), DvdStatus::kNoTitleSet},
      {"VobsWithoutIfo", path("vobs_only"), DvdStatus::kNoTitleSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edge);
    DvdFolder folder = read_dvd_folder(c.path, system_files());
    EXPECT_EQ(folder.status, c.status);
    EXPECT_TRUE(folder.title_sets.empty());
  }
}

TEST_F(DvdFolderOnDisk, TitleSetErrorsAreValues) {
  write_disc();
  write("disc/VIDEO_TS/VTS_05_0.IFO", ifo_with(0x18));
  // Only part 2 is written. The IFO still gets title set 5 listed, so opening it fails for want of
  // a first VOB, not as an unknown number.
  write("disc/VIDEO_TS/VTS_05_2.VOB", fixture("ps_mplex_dvd.mpg"));
  DvdFolder folder = read_dvd_folder(path("disc"), system_files());
  ASSERT_EQ(folder.status, DvdStatus::kOk);

  // 0 has only the disc's own VIDEO_TS.IFO, 4 has VOBs without an IFO, 6 has no files, and 100 and
  // -1 lie outside what a two-digit file name can hold.
  for (int number : {0, 4, 6, 100, -1}) {
    SCOPED_TRACE("title set " + std::to_string(number));
    OpenedTitleSet opened = open_title_set(folder, number, system_files());
    EXPECT_EQ(opened.status, DvdStatus::kNoSuchTitleSet);
    EXPECT_EQ(opened.program_stream, nullptr);
  }

  OpenedTitleSet no_first_part = open_title_set(folder, 5, system_files());
  EXPECT_EQ(no_first_part.status, DvdStatus::kNoTitleVob);
  EXPECT_EQ(no_first_part.title_set.missing_part, 1);
  EXPECT_EQ(no_first_part.program_stream, nullptr);

  // The folder was listed with the real files and only the opening is refused. Part 1 still opens,
  // so the failure arrives halfway through the set.
  RefusingFiles refusing(system_files(), "VTS_01_2.VOB");
  OpenedTitleSet unopenable = open_title_set(folder, 1, refusing);
  EXPECT_EQ(unopenable.status, DvdStatus::kCannotOpenVob);
  EXPECT_EQ(unopenable.failed_path, path("disc/VIDEO_TS/VTS_01_2.VOB"));
  // No stream over part 1 alone is handed out: a title set opens with all its listed VOBs or not
  // at all.
  EXPECT_EQ(unopenable.program_stream, nullptr);
}

TEST_F(DvdFolderOnDisk, UnreadableIfoAndBupLeaveTheFlagsUnknown) {
  write("disc/VIDEO_TS/VTS_01_0.IFO", ifo_with(0x98));
  write("disc/VIDEO_TS/VTS_01_0.BUP", ifo_with(0x98));
  write("disc/VIDEO_TS/VTS_01_1.VOB", {1});
  // The IFO is still found in the folder and only opening it fails, so this takes a different
  // route to the BUP than the damaged IFO of title set 3.
  RefusingFiles no_ifo(system_files(), "VTS_01_0.IFO");
  DvdFolder from_bup = read_dvd_folder(path("disc"), no_ifo);
  ASSERT_EQ(from_bup.title_sets.size(), 1u);
  ASSERT_TRUE(from_bup.title_sets[0].line21.has_value());
  EXPECT_TRUE(from_bup.title_sets[0].line21->field1);

  // Replaces the good BUP with zeros: no identifier, and one byte too short to reach the flags at
  // 0x201.
  write("disc/VIDEO_TS/VTS_01_0.BUP", Bytes(0x201, 0));
  DvdFolder neither = read_dvd_folder(path("disc"), no_ifo);
  // Unknown flags are no error. The title set stays listed with its VOB, and the caller sees an
  // empty optional rather than two false flags.
  ASSERT_EQ(neither.status, DvdStatus::kOk);
  ASSERT_EQ(neither.title_sets.size(), 1u);
  EXPECT_FALSE(neither.title_sets[0].line21.has_value());
  EXPECT_EQ(neither.title_sets[0].vobs.size(), 1u);
}

}  // namespace
}  // namespace tamrix::testing
