"""Real decoders read what tamrix writes. For one kind of stream, made by
FFmpeg here: captions made by tamrix-cc from an SRT file are inserted in two
layouts (one pair per picture, data element first; and the layout of a GOP
analysis file of 0x1F entries: filler first, 15 pairs and a cut pair per
GOP), and then

- FFmpeg's caption decoder gives back every caption's text, in order, each
  starting within one GOP of its frame;
- FFmpeg decodes the output without an error to the same pictures;
- MediaInfo finds one EIA-608 stream with one pop-on event per caption;
- the GOP layout read back with -a and given to -g reproduces the output byte
  for byte.

usage: interop_test.py TAMRIX TAMRIX_CC STREAM [unittest arguments]
STREAM is one of the keys of STREAMS, or "demo" for the checks of the
committed demo files (DemoFiles). A soft-pulldown film stream made by
mpeg2enc is checked in tamrix_cc_interop_test.py (Pulldown). Missing FFmpeg
or MediaInfo is a failure, never a skip."""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest
from fractions import Fraction

from interop_support import run, srt_time

TAMRIX = TAMRIX_CC = STREAM = None
SECONDS = 6

STREAMS = {
    "mpeg2_ntsc": dict(codec="mpeg2video", size="720x480", rate=Fraction(30000, 1001), gop=15, ext="m2v"),
    "mpeg2_pal": dict(codec="mpeg2video", size="720x576", rate=Fraction(25), gop=12, ext="m2v"),
    "mpeg1": dict(codec="mpeg1video", size="352x240", rate=Fraction(30000, 1001), gop=15, ext="m1v"),
}

# (show, erase) in seconds, rows. Each event lies in a GOP of its own.
CAPTIONS = [
    (1.0, 2.0, ["Captions go in line 21."]),
    (2.6, 3.6, ["Every caption comes back,", "in order and on time."]),
    (4.2, 5.2, ["That's all: 3 of 3 (100%)!"]),
]

# Pairs per GOP of the layout of attribute byte 0x1F: pattern bit 0, pair
# count 15, truncate bit 1.
FILLER_FIRST_ATTRIBUTE = 0x1F
FILLER_FIRST_PAIRS = (FILLER_FIRST_ATTRIBUTE >> 1) & 0x3F
LAYOUTS = ("one_pair_per_picture", "filler_first_cut_pair")


LINE21_RATE = Fraction(30000, 1001)


def srt_clock(seconds):
    ms = round(seconds * 1000)
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def parse_srt(srt):
    """(start seconds, text) per cue; markup ({\\an7}, <font>) removed, rows
    joined by a line feed, the hard spaces (\\h) that indent a centred row
    taken off."""
    cues = []
    for block in re.split(r"\n\s*\n", srt.replace("\r", "").strip()):
        lines = block.split("\n")
        if len(lines) < 2 or "-->" not in lines[1]:
            continue
        text = "\n".join(lines[2:])
        text = re.sub(r"<[^>]*>", "", text)
        text = re.sub(r"\{\\[^}]*\}", "", text)
        text = re.sub(r"(?m)^(\\h)+", "", text)
        cues.append((srt_time(lines[1].split("-->")[0].strip()), text))
    return cues


def decoded_text(rows):
    """The text that FFmpeg's caption decoder shows for the rows: it renders
    the basic set's apostrophe 0x27 as the right single quotation mark."""
    return "\n".join(rows).replace("'", "\u2019")


def ffmpeg_captions(path, data_field=None):
    """The SRT that FFmpeg's caption decoder makes of the stream's captions."""
    options = ["-data_field", data_field] if data_field else []
    proc = run(["ffmpeg", "-v", "error", *options, "-f", "lavfi", "-i", "movie=%s[out0+subcc]" % path,
                "-map", "0:1", "-f", "srt", "-"])
    return proc.stdout.decode()


def frame_checksums(path):
    """FFmpeg's per-picture lines (timestamps, size, MD5); no error allowed."""
    proc = run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"])
    if proc.stderr.strip():
        raise AssertionError("FFmpeg reported errors decoding %s:\n%s" % (path, proc.stderr.decode()))
    return [line for line in proc.stdout.decode().splitlines() if line and not line.startswith("#")]


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in ("ffmpeg", "ffprobe", "mediainfo") if shutil.which(tool) is None]
        if missing:
            raise AssertionError("the interop tests need %s; install the Debian packages ffmpeg and mediainfo"
                                 % " and ".join(missing))
        cls.kind = STREAMS[STREAM]
        cls.dir = tempfile.mkdtemp(prefix="tamrix_interop_")
        cls.rate = cls.kind["rate"]
        cls.gop = cls.kind["gop"]
        cls.video = os.path.join(cls.dir, "in." + cls.kind["ext"])
        run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
             "-i", "testsrc=size=%s:rate=%s:duration=%d" % (cls.kind["size"], cls.rate, SECONDS),
             "-c:v", cls.kind["codec"], "-g", str(cls.gop), "-bf", "2", "-sc_threshold", "1000000000",
             "-b:v", "1500k", "-f", cls.kind["codec"], cls.video])
        # Pictures in coded order; each GOP starts with its I-picture. The
        # encoder's first and last GOPs are shorter than the others.
        flags = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                     "-of", "csv=p=0", cls.video]).stdout.decode().split()
        cls.pictures = len(flags)
        cls.gop_starts = [n for n, flag in enumerate(flags) if flag.startswith("K")]
        cls.gop_sizes = [end - start for start, end in zip(cls.gop_starts, cls.gop_starts[1:] + [cls.pictures])]
        assert cls.gop_starts[0] == 0 and max(cls.gop_sizes) <= FILLER_FIRST_PAIRS, cls.gop_sizes
        cls.outputs = {layout: cls.make_output(layout) for layout in LAYOUTS}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def pair_of_picture(cls, layout, picture):
        """Index of the caption pair that the picture's GOP record carries for it."""
        if layout == "one_pair_per_picture":
            return picture
        gop = max(g for g, start in enumerate(cls.gop_starts) if start <= picture)
        return gop * FILLER_FIRST_PAIRS + picture - cls.gop_starts[gop]

    @classmethod
    def make_output(cls, layout):
        name = os.path.join(cls.dir, layout)
        subtitles, captions = name + ".srt", name + ".bin"
        # Pair k of the caption file is line-21 frame k: each caption's time is
        # that of the pair the record of its picture carries for it.
        with open(subtitles, "w") as f:
            for n, (show, erase, rows) in enumerate(CAPTIONS):
                start, end = (srt_clock(cls.pair_of_picture(layout, round(t * cls.rate)) / LINE21_RATE)
                              for t in (show, erase))
                f.write("%d\n%s --> %s\n%s\n\n" % (n + 1, start, end, "\n".join(rows)))
        run([TAMRIX_CC, "from-srt", subtitles, captions])
        output = name + "_CC." + cls.kind["ext"]
        if layout == "one_pair_per_picture":
            run([TAMRIX, cls.video, captions, output])
        else:
            with open(name + ".ga", "w") as f:
                f.write("%d\n" % (len(cls.gop_sizes) - 1) + ("%d\n" % FILLER_FIRST_ATTRIBUTE) * len(cls.gop_sizes))
            run([TAMRIX, "-g", name + ".ga", cls.video, captions, output])
        return dict(path=output, captions=captions)

    @staticmethod
    def data_field(layout):
        # FFmpeg's caption decoder locks on the field of the first element it
        # meets, here the filler, unless told to take the first field.
        return "first" if layout == "filler_first_cut_pair" else None

    def caption_problems(self, cues):
        """One line per caption that came back missing, wrong or late."""
        problems = []
        gop_seconds = self.gop / self.rate
        for i, (show, _, rows) in enumerate(CAPTIONS):
            name = 'caption %d "%s"' % (i + 1, " | ".join(rows))
            if i >= len(cues):
                problems.append("%s: missing" % name)
                continue
            start, text = cues[i]
            frame_time = round(show * self.rate) / self.rate
            if text != decoded_text(rows):
                problems.append("%s: wrong text %r" % (name, text))
            elif abs(start - frame_time) > gop_seconds:
                problems.append("%s: starts at %.3f s, %s than one GOP (%.3f s) from its frame at %.3f s" % (
                    name, start, "later" if start > frame_time else "earlier", gop_seconds, frame_time))
        for start, text in cues[len(CAPTIONS):]:
            problems.append("unexpected caption %r at %.3f s" % (text, start))
        return problems

    def test_ffmpeg_reads_every_caption_in_order_and_on_time(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                srt = ffmpeg_captions(self.outputs[layout]["path"], self.data_field(layout))
                problems = self.caption_problems(parse_srt(srt))
                self.assertEqual(problems, [], "\n".join(problems) + "\nSRT from FFmpeg:\n" + srt)

    def test_ffmpeg_decodes_the_same_pictures_without_an_error(self):
        original = frame_checksums(self.video)
        self.assertEqual(len(original), self.pictures)
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                captioned = frame_checksums(self.outputs[layout]["path"])
                self.assertEqual(len(captioned), len(original), "number of decoded pictures")
                for n, (a, b) in enumerate(zip(original, captioned)):
                    self.assertEqual(b, a, "picture %d decodes differently" % n)

    def test_mediainfo_finds_one_pop_on_event_per_caption(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                report = json.loads(run(["mediainfo", "--Output=JSON", self.outputs[layout]["path"]]).stdout)
                texts = [t for t in report["media"]["track"] if t["@type"] == "Text"]
                self.assertEqual([t.get("Format") for t in texts], ["EIA-608"], "EIA-608 text streams")
                self.assertEqual(int(texts[0].get("Events_PopOn", 0)), len(CAPTIONS), "pop-on events")
                self.assertEqual(int(texts[0].get("Events_Total", 0)), len(CAPTIONS), "events")

    def test_layout_read_back_and_given_again_reproduces_the_output(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                output = self.outputs[layout]
                analysis = output["path"] + ".ga"
                again = output["path"] + ".again"
                run([TAMRIX, "-a", analysis, output["path"]])
                with open(analysis) as f:
                    lines = [int(line) for line in f.read().split()]
                if layout == "one_pair_per_picture":
                    expected = [0x80 + 2 * size for size in self.gop_sizes]
                else:
                    expected = [FILLER_FIRST_ATTRIBUTE] * len(self.gop_sizes)
                self.assertEqual(lines, [len(self.gop_sizes) - 1] + expected, "GOP analysis file")
                run([TAMRIX, "-g", analysis, self.video, output["captions"], again])
                with open(output["path"], "rb") as a, open(again, "rb") as b:
                    self.assertTrue(a.read() == b.read(), "%s and %s differ" % (output["path"], again))
                self.assertEqual(ffmpeg_captions(again, self.data_field(layout)),
                                 ffmpeg_captions(output["path"], self.data_field(layout)))


class DemoFiles(unittest.TestCase):
    """The committed demo files: demo.bin is what tamrix-cc makes of
    demo.srt, and the README's FFmpeg line shows demo.srt's captions."""

    SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")

    def setUp(self):
        if shutil.which("ffmpeg") is None:
            raise AssertionError("the demo test needs ffmpeg; install the Debian package ffmpeg")
        self.dir = tempfile.mkdtemp(prefix="tamrix_demo_")
        self.addCleanup(shutil.rmtree, self.dir, True)
        with open(os.path.join(self.SAMPLES, "demo.srt"), encoding="utf-8") as f:
            self.texts = [re.sub(r"<[^>]*>", "", "\n".join(block.split("\n")[2:]))
                          for block in f.read().strip().split("\n\n")]
        with open(os.path.join(self.SAMPLES, "demo.bin"), "rb") as f:
            self.captions = f.read()

    def test_demo_bin_is_the_encoded_subtitles(self):
        made = os.path.join(self.dir, "demo.bin")
        run([TAMRIX_CC, "from-srt", os.path.join(self.SAMPLES, "demo.srt"), made])
        with open(made, "rb") as f:
            self.assertTrue(f.read() == self.captions, "samples/demo.bin is not tamrix-cc's output for demo.srt")

    def test_ffmpeg_line_of_the_readme_shows_the_demo_captions(self):
        # The same command as in the README, run in a folder of its own.
        os.mkdir(os.path.join(self.dir, "out"))
        run([TAMRIX, os.path.join(self.SAMPLES, "demo.m2v"), os.path.join(self.SAMPLES, "demo.bin"),
             os.path.join(self.dir, "out", "demo_CC.m2v")])
        srt = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "movie=out/demo_CC.m2v[out0+subcc]",
                   "-map", "0:1", "-f", "srt", "-"], cwd=self.dir).stdout.decode()
        texts = [text for _, text in parse_srt(srt)]
        self.assertEqual(texts, [decoded_text(text.split("\n")) for text in self.texts], srt)


def main():
    global TAMRIX, TAMRIX_CC, STREAM
    special = {"demo": "DemoFiles"}
    if len(sys.argv) < 4 or sys.argv[3] not in list(STREAMS) + list(special):
        sys.exit("usage: %s TAMRIX TAMRIX_CC {%s} [unittest arguments]"
                 % (sys.argv[0], ",".join(list(STREAMS) + list(special))))
    TAMRIX, TAMRIX_CC, STREAM = (os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3])
    unittest.main(argv=[sys.argv[0]] + (sys.argv[4:] or [special.get(STREAM, "Interop")]), verbosity=2)


if __name__ == "__main__":
    main()
