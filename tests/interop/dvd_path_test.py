"""A DVD author's path, end to end, as docs/dvd_recipe.md gives it: the demo
SRT file becomes a caption source file (tamrix-cc from-srt) and goes into a
DVD-compliant NTSC stream made by FFmpeg (tamrix); mplex -f 8 multiplexes it
with an AC-3 track, and dvdauthor authors a VIDEO_TS folder, once with the
line-21 caption flag (-v ntsc+4:3+field1), once without it, and once from an
XML control file with caption="field1". Then

- the VOB's video is the stream tamrix wrote, byte for byte, and dvdauthor
  takes every stream without a warning;
- FFmpeg's caption decoder reads every cue of the SRT file from the VOB, on
  time to within a GOP;
- the IFO file flags field 1 as carrying line-21 captions only when asked,
  and the XML form writes the same IFO file;
- tamrix-cc info finds the same captions in the stream, the VOB and the
  folder, and the folder's flags; tamrix-cc extract of the VOB is the .bin
  that went in; tamrix-cc to-srt of the folder gives back the SRT cues.

usage: dvd_path_test.py TAMRIX TAMRIX_CC [unittest arguments]
Missing FFmpeg, mplex or dvdauthor is a failure, never a skip."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
from fractions import Fraction
from xml.sax.saxutils import quoteattr

from interop_support import run, srt_time

TAMRIX = TAMRIX_CC = None
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
TOOLS = {"ffmpeg": "ffmpeg", "mplex": "mjpegtools", "dvdauthor": "dvdauthor"}

SECONDS = 8
RATE = Fraction(30000, 1001)
# The longest GOP that FFmpeg's ntsc-dvd target makes (-g 18). FFmpeg's caption
# decoder takes every pair of a GOP's record on the GOP's first frame.
GOP_SECONDS = 18 / RATE
FRAME_SECONDS = 1 / RATE

# The second byte of the video attributes of a title set's titles, at 0x201 of
# VTS_xx_0.IFO: bit 7 set when field 1 carries line-21 captions, bit 6 the same
# for field 2; the bits below them (picture size, letterboxing and more) are
# all 0 for this title.
VTS_VIDEO_ATTRIBUTES_OFFSET = 0x200
CAPTION_FLAGS_OFFSET = VTS_VIDEO_ATTRIBUTES_OFFSET + 1
FIELD1_CAPTIONS = 0x80
SEQUENCE_END_CODE = b"\x00\x00\x01\xb7"

XML = """<dvdauthor dest={dest} format="ntsc">
  <vmgm />
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3" caption="field1" />
      <pgc>
        <vob file={vob} />
      </pgc>
    </titles>
  </titleset>
</dvdauthor>
"""


def parse_srt(srt):
    """(start, end, text) per cue, in seconds; rows joined by a line feed."""
    cues = []
    for block in re.split(r"\n\s*\n", srt.replace("\r", "").strip()):
        lines = block.split("\n")
        if len(lines) >= 2 and "-->" in lines[1]:
            start, end = lines[1].split("-->")
            cues.append((srt_time(start), srt_time(end), "\n".join(lines[2:])))
    return cues


def plain(text):
    """The words of a cue: markup ({\\an7}, <font>, <i>) removed, every row
    with its spaces collapsed, since the centring and the mid-row style
    codes of line 21 show as spaces (FFmpeg writes leading ones as \\h)."""
    text = re.sub(r"\{\\[^}]*\}|<[^>]*>", "", text).replace("\\h", " ")
    return "\n".join(" ".join(row.split()) for row in text.split("\n") if row.strip())


def styled_words(text):
    """The rows of a cue as tamrix-cc writes it back: each word with the styles
    (i, u) in force on it; spaces do not count, as for plain(), but a {\\an8}
    (top of the screen) does."""
    styles, rows = set(), []
    for row in text.split("\n"):
        words = []
        for piece in re.split(r"(<[^>]*>)", row):
            tag = re.fullmatch(r"<(/?)([iu])>", piece)
            if tag:
                (styles.discard if tag[1] else styles.add)(tag[2])
            elif not piece.startswith("<"):
                words += [(word, "".join(sorted(styles))) for word in piece.split()]
        if words:
            rows.append(tuple(words))
    return tuple(rows)


def timing_problems(expected, got, tolerance):
    """One line per expected cue that came back missing, with other words, or
    starting or ending further than `tolerance` seconds from its time."""
    problems = []
    for n, (start, end, text) in enumerate(expected):
        name = "cue %d %r" % (n + 1, text)
        if n >= len(got):
            problems.append("%s: missing" % name)
        elif got[n][2] != text:
            problems.append("%s: came back as %r" % (name, got[n][2]))
        elif abs(got[n][0] - start) > tolerance or abs(got[n][1] - end) > tolerance:
            problems.append("%s: shown %.3f-%.3f s, due %.3f-%.3f s"
                            % (name, got[n][0], got[n][1], start, end))
    problems += ["unexpected cue %r at %.3f s" % (text, start)
                 for start, _, text in got[len(expected):]]
    return problems


def differences(a, b):
    """The offsets at which two byte strings differ; the longer one's tail
    counts from its first byte."""
    offsets = [n for n, (x, y) in enumerate(zip(a, b)) if x != y]
    return offsets + ([min(len(a), len(b))] if len(a) != len(b) else [])


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DvdPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in TOOLS if shutil.which(tool) is None]
        if missing:
            raise AssertionError("the DVD path test needs %s; install the Debian packages %s"
                                 % (", ".join(missing), ", ".join(TOOLS[tool] for tool in missing)))
        cls.dir = tempfile.mkdtemp(prefix="tamrix_dvd_")
        cls.srt = os.path.join(SAMPLES, "demo.srt")
        with open(cls.srt, encoding="utf-8") as f:
            cls.cues = parse_srt(f.read())
        # The recipe's steps, in its order.
        video, audio = cls.path("video.m2v"), cls.path("audio.ac3")
        cls.captions = cls.path("demo.bin")
        cls.captioned, cls.program = cls.path("video_CC.m2v"), cls.path("title.mpg")
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
             "-i", "testsrc=size=720x480:rate=%s:duration=%d" % (RATE, SECONDS),
             "-target", "ntsc-dvd", "-aspect", "4:3", "-an", "-f", "mpeg2video", video])
        # mplex drops the last picture of a stream that does not end with a
        # sequence end code, and FFmpeg writes none.
        with open(video, "rb+") as f:
            if not f.read().endswith(SEQUENCE_END_CODE):
                f.write(SEQUENCE_END_CODE)
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
             "-i", "sine=frequency=440:duration=%d" % SECONDS,
             "-ac", "2", "-ar", "48000", "-c:a", "ac3", "-b:a", "192k", audio])
        run([TAMRIX_CC, "from-srt", cls.srt, cls.captions])
        run([TAMRIX, video, cls.captions, cls.captioned])
        run(["mplex", "-v", "1", "-f", "8", "-o", cls.program, cls.captioned, audio])
        cls.dvdauthor_warnings = []
        cls.flagged = cls.author("flagged", ["-v", "ntsc+4:3+field1"])
        cls.unflagged = cls.author("unflagged", ["-v", "ntsc+4:3"])
        with open(cls.path("dvd.xml"), "w") as f:
            f.write(XML.format(dest=quoteattr(cls.path("xml")), vob=quoteattr(cls.program)))
        cls.dvdauthor(["-x", cls.path("dvd.xml")])
        cls.from_xml = cls.path("xml", "VIDEO_TS")
        cls.vob = os.path.join(cls.flagged, "VTS_01_1.VOB")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, *names):
        return os.path.join(cls.dir, *names)

    @classmethod
    def dvdauthor(cls, arguments):
        # VIDEO_FORMAT is the TV system that dvdauthor takes for a part of the
        # disc whose streams do not name one: here the table of contents.
        proc = run(["dvdauthor", *arguments], env=dict(os.environ, VIDEO_FORMAT="NTSC"))
        lines = proc.stderr.decode(errors="replace").splitlines()
        cls.dvdauthor_warnings += [line for line in lines if "WARN" in line]

    @classmethod
    def author(cls, name, video_options):
        """Authors the title into a DVD folder of its own; its VIDEO_TS path."""
        cls.dvdauthor(["-o", cls.path(name), "-t", *video_options, cls.program])
        cls.dvdauthor(["-o", cls.path(name), "-T"])
        return cls.path(name, "VIDEO_TS")

    @staticmethod
    def tamrix_cc_info(video):
        return json.loads(run([TAMRIX_CC, "info", "--json", video]).stdout)

    def test_dvdauthor_takes_the_streams_without_a_warning(self):
        self.assertEqual(self.dvdauthor_warnings, [])

    def test_vob_carries_the_captioned_stream_byte_for_byte(self):
        video = self.path("from_vob.m2v")
        run(["ffmpeg", "-v", "error", "-y", "-i", self.vob, "-map", "0:v:0", "-c", "copy",
             "-f", "mpeg2video", video])
        written, carried = read(self.captioned), read(video)
        self.assertEqual(differences(written, carried)[:1], [],
                         "the VOB's video (%d bytes) is not tamrix's output (%d bytes); first "
                         "difference at this offset" % (len(carried), len(written)))

    def test_ffmpeg_reads_every_cue_from_the_vob_on_time(self):
        # The VOB's name relative to the folder: movie= takes ':' and ',' as separators.
        srt = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "movie=VTS_01_1.VOB[out0+subcc]",
                   "-map", "0:1", "-f", "srt", "-"], cwd=self.flagged).stdout.decode()
        expected = [(start, end, plain(text)) for start, end, text in self.cues]
        got = [(start, end, plain(text)) for start, end, text in parse_srt(srt)]
        problems = timing_problems(expected, got, GOP_SECONDS)
        self.assertEqual(problems, [], "\n".join(problems) + "\nSRT from FFmpeg:\n" + srt)

    def test_ifo_flags_field1_captions_only_when_asked(self):
        for name, folder, flags in (("-v ntsc+4:3+field1", self.flagged, FIELD1_CAPTIONS),
                                    ("-v ntsc+4:3", self.unflagged, 0),
                                    ('caption="field1"', self.from_xml, FIELD1_CAPTIONS)):
            with self.subTest(dvdauthor=name):
                ifo = read(os.path.join(folder, "VTS_01_0.IFO"))
                self.assertEqual(ifo[CAPTION_FLAGS_OFFSET], flags,
                                 "caption flags at 0x%X of VTS_01_0.IFO" % CAPTION_FLAGS_OFFSET)
                self.assertEqual(differences(ifo, read(os.path.join(folder, "VTS_01_0.BUP"))), [],
                                 "offsets at which VTS_01_0.IFO and VTS_01_0.BUP differ")
        flagged, unflagged, from_xml = (read(os.path.join(folder, "VTS_01_0.IFO"))
                                        for folder in (self.flagged, self.unflagged, self.from_xml))
        self.assertEqual(differences(flagged, unflagged), [CAPTION_FLAGS_OFFSET],
                         "offsets at which VTS_01_0.IFO with and without the flag differ")
        self.assertEqual(differences(flagged, from_xml), [],
                         "offsets at which VTS_01_0.IFO of -v and of the XML file differ")
        unflagged_vob = read(os.path.join(self.unflagged, "VTS_01_1.VOB"))
        self.assertEqual(differences(read(self.vob), unflagged_vob)[:1], [],
                         "the flag changed the VOB from this offset on")

    def test_tamrix_cc_info_finds_the_same_captions_in_stream_vob_and_folder(self):
        stream = self.tamrix_cc_info(self.captioned)
        self.assertEqual(stream["channels"],
                         dict(CC1=True, CC2=False, CC3=False, CC4=False, XDS=False))
        self.assertEqual(stream["dvd_records"], stream["gops"], "one caption record per GOP")
        self.assertEqual(stream["pictures"], round(SECONDS * RATE))
        self.assertAlmostEqual(stream["first_caption_ms"] / 1000, self.cues[0][0], delta=2 * FRAME_SECONDS)
        self.assertAlmostEqual(stream["last_caption_ms"] / 1000, self.cues[-1][1],
                               delta=2 * FRAME_SECONDS)
        same = {key: value for key, value in stream.items() if key not in ("input", "container")}
        for name, video, container in (("VOB", self.vob, "program"),
                                       ("VIDEO_TS folder", self.flagged, "dvd")):
            with self.subTest(video=name):
                info = self.tamrix_cc_info(video)
                self.assertEqual(info["container"], container)
                self.assertEqual({key: info.get(key) for key in same}, same,
                                 "info differs from the stream's")
        for folder, field1 in ((self.flagged, True), (self.unflagged, False)):
            with self.subTest(folder=os.path.basename(os.path.dirname(folder))):
                info = self.tamrix_cc_info(folder)
                self.assertEqual(info["title_set"], 1)
                self.assertEqual(info["title_sets"],
                                 [dict(number=1, vobs=1, ifo_field1=field1, ifo_field2=False)])

    def test_tamrix_cc_extract_of_the_vob_is_the_caption_file_that_went_in(self):
        extracted = self.path("extracted.bin")
        run([TAMRIX_CC, "extract", self.vob, extracted])
        got, sent = read(extracted), read(self.captions)
        self.assertEqual(differences(got, sent)[:1], [],
                         "extract gave %d bytes for the %d of from-srt; first difference at "
                         "this offset" % (len(got), len(sent)))

    def test_tamrix_cc_to_srt_of_the_folder_gives_back_the_cues(self):
        run([TAMRIX_CC, "to-srt", self.flagged, self.path("back.srt")])
        with open(self.path("back.srt"), encoding="utf-8") as f:
            srt = f.read()
        expected = [(start, end, styled_words(text)) for start, end, text in self.cues]
        got = [(start, end, styled_words(text)) for start, end, text in parse_srt(srt)]
        problems = timing_problems(expected, got, FRAME_SECONDS)
        self.assertEqual(problems, [], "\n".join(problems) + "\nSRT from tamrix-cc:\n" + srt)


def main():
    global TAMRIX, TAMRIX_CC
    if len(sys.argv) < 3:
        sys.exit("usage: %s TAMRIX TAMRIX_CC [unittest arguments]" % sys.argv[0])
    TAMRIX, TAMRIX_CC = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
