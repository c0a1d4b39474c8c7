// DVD-Video folders: the title sets of a VIDEO_TS folder, the line-21 caption
// flags each title set's IFO file declares for its video, and a title set's
// title VOBs (VTS_nn_1.VOB, VTS_nn_2.VOB, ...; not the menu VOB VTS_nn_0.VOB)
// opened as one program stream. Names match in any letter case, since discs
// mounted on Linux may show them in lower case. Returns values, prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stream/file_io.h"

namespace tamrix {

// The title set's IFO file (VTS_nn_0.IFO, or its copy VTS_nn_0.BUP):
//   offset 0      12 bytes  "DVDVIDEO-VTS"
//   offset 0x200  2 bytes   video attributes of the title VOBs; in the second
//                           byte, bit 7: line 21 of field 1 carries captions,
//                           bit 6: line 21 of field 2 does
inline constexpr char kTitleSetIfoId[] = "DVDVIDEO-VTS";
inline constexpr size_t kTitleVideoAttributesOffset = 0x200;
inline constexpr size_t kTitleVideoAttributesSize = 2;
inline constexpr uint8_t kLine21Field1Bit = 0x80;
inline constexpr uint8_t kLine21Field2Bit = 0x40;
inline constexpr int kMaxVobPart = 9;    // title VOBs _1 to _9

struct Line21Flags {
  bool field1 = false;
  bool field2 = false;
};

struct TitleSet {
  int number = 0;                  // nn of VTS_nn_0.IFO
  std::vector<std::string> vobs;   // paths of the title VOBs from _1 on, up to the first gap
  int missing_part = 0;            // a part absent while a later one is present, else 0
  std::optional<Line21Flags> line21;  // empty when neither the IFO nor the BUP reads as one
};

enum class DvdStatus {
  kOk,
  kNotAFolder,      // the path is missing or no folder
  kNoTitleSet,      // no VTS_nn_0.IFO in the folder
  kNoSuchTitleSet,  // the number asked for is not among the title sets
  kNoTitleVob,      // the title set has no VTS_nn_1.VOB
  kCannotOpenVob,
};

struct DvdFolder {
  DvdStatus status = DvdStatus::kOk;
  std::string video_ts;              // the folder that holds the IFO and VOB files
  std::vector<TitleSet> title_sets;  // by number, lowest first
};

// Lists the title sets of `path`: a VIDEO_TS folder, or a folder holding
// one. The IFO files are read through `files`.
DvdFolder read_dvd_folder(const std::string& path, FileSystem& files);

// Line-21 flags from the first bytes of a title set's IFO file; empty when
// the bytes are too few or not of a title set's IFO.
std::optional<Line21Flags> line21_flags_of_ifo(const uint8_t* data, size_t size);

struct OpenedTitleSet {
  DvdStatus status = DvdStatus::kOk;
  TitleSet title_set;                         // when found: its VOBs, gap and flags
  std::string failed_path;                    // kCannotOpenVob: the VOB that did not open
  std::unique_ptr<InputFile> program_stream;  // kOk: the title VOBs, one after the other
};

// Opens title set `number` of `folder`; demux_first_video_stream gives its
// video. All its VOBs open here, so a VOB that cannot be opened is reported
// now rather than as a read error halfway through.
OpenedTitleSet open_title_set(const DvdFolder& folder, int number, FileSystem& files);

}  // namespace tamrix
