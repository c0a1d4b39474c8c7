"""Real decoders agree with what tamrix-cc writes and reads. Streams are made
here by FFmpeg (and, for soft pulldown, by mjpegtools' mpeg2enc); captions
made by tamrix-cc from SRT, WebVTT and SCC files go in with tamrix, and then

- FFmpeg's caption decoder shows the same texts at the same times (within
  one GOP, the time one record spans: FFmpeg does not always show a caption
  on the frame of its pair);
- FFmpeg reading the SCC file itself shows what the inserted stream shows;
- tamrix-cc's own reading (to-srt, extract, info) of the stream, of the
  caption source file and of FFmpeg's A/53 re-encoding of the stream agree
  with FFmpeg and with each other, the frame-exact ones exactly.

usage: tamrix_cc_interop_test.py TAMRIX TAMRIX_CC [unittest arguments]
Missing FFmpeg or mpeg2enc is a failure, never a skip."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

from interop_support import run, srt_time

TAMRIX = TAMRIX_CC = None

RATE = Fraction(30000, 1001)  # line-21 frames a second
GOP = 15
GOP_SECONDS = GOP / RATE
SECONDS = 10
# Where a frame-exact reader may put a cue: the frame nearest its time, in
# whole milliseconds.
FRAME_EXACT_SECONDS = float(1 / RATE / 2) + 0.002

HEADER = b"\xff\xff\xff\xff"
NULL_PAIR = b"\x80\x80"

# (start, end) in seconds and rows in SRT markup; each cue in GOPs of its
# own, with the time to send it before its start, and off the frames of the
# I-pictures (where FFmpeg shows a record's captions). Between them they use
# every character set of line 21: é ñ í basic, ♪ à è ½ special, Ü ï ß Ç « » ¡ ©
# extended.
CUES = [
    (2.2, 3.7, ["Café, señor? ♪ à la carte ♪", "That's the way it is."]),
    (4.3, 5.8, ["<i>Whispered in italics</i>"]),
    (6.4, 7.9, ["Über naïve Straße, ½ © 2024"]),
    (8.1, 9.6, ["Ça va? «Très bien!» ¡Sí!"]),
]
ITALIC_CUE = 1

ODD_PARITY = [b | (0x80 if bin(b).count("1") % 2 == 0 else 0) for b in range(0x80)]


def tamrix_cc(*args, stdin=None):
    return run([TAMRIX_CC, *map(str, args)], stdin=stdin)


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def plain(markup):
    """Cue text without tags ({\\an7}, <font>, <i>) and with each row trimmed."""
    text = re.sub(r"<[^>]*>", "", markup)
    text = re.sub(r"\{\\[^}]*\}", "", text)
    text = text.replace("\\h", " ")  # FFmpeg's hard space, for the columns ahead of a row
    return "\n".join(row.strip() for row in text.split("\n"))


def parse_srt(srt):
    """(start, end, plain text, text with markup) per cue."""
    cues = []
    for block in re.split(r"\n\s*\n", srt.replace("\r", "").strip()):
        lines = block.split("\n")
        timing = next((n for n, line in enumerate(lines) if "-->" in line), None)
        if timing is None:
            continue
        start, end = lines[timing].split("-->")
        markup = "\n".join(lines[timing + 1:])
        cues.append((srt_time(start), srt_time(end.split()[0]), plain(markup), markup))
    return cues


def as_ffmpeg_shows(text):
    """FFmpeg's caption decoder renders the basic set's apostrophe 0x27 as
    the right single quotation mark."""
    return text.replace("'", "\u2019")


def expected_cues(cues=CUES):
    return [(start, end, plain("\n".join(rows))) for start, end, rows in cues]


def cue_problems(actual, expected, tolerance, shown=lambda text: text):
    """One line per cue that came back missing, wrong, early or late (start
    and end), and per cue that should not be there. `shown` maps an expected
    text to what the reader shows."""
    problems = []
    for i, (start, end, text) in enumerate(expected):
        name = "cue %d %r" % (i + 1, text)
        if i >= len(actual):
            problems.append("%s: missing" % name)
            continue
        got_start, got_end, got_text = actual[i][:3]
        if got_text != shown(text):
            problems.append("%s: wrong text %r" % (name, got_text))
        for what, want, got in (("starts", start, got_start), ("ends", end, got_end)):
            if abs(got - want) > tolerance:
                problems.append("%s: %s at %.3f s, more than %.3f s from %.3f s"
                                % (name, what, got, tolerance, want))
    for start, _, text, *_ in actual[len(expected):]:
        problems.append("unexpected cue %r at %.3f s" % (text, start))
    return problems


def srt_file(cues):
    blocks = []
    for n, (start, end, rows) in enumerate(cues, 1):
        blocks.append("%d\n%s --> %s\n%s\n" % (n, clock(start, ","), clock(end, ","), "\n".join(rows)))
    return "\n".join(blocks)


def vtt_file(cues):
    blocks = ["WEBVTT\n"]
    for n, (start, end, rows) in enumerate(cues, 1):
        blocks.append("cue-%d\n%s --> %s\n%s\n" % (n, clock(start, "."), clock(end, "."), "\n".join(rows)))
    return "\n".join(blocks)


def clock(seconds, separator):
    ms = round(seconds * 1000)
    return "%02d:%02d:%02d%s%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, separator, ms % 1000)


def ffmpeg_captions(path):
    """The SRT that FFmpeg's caption decoder makes of the stream's captions."""
    proc = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "movie=%s[out0+subcc]" % path,
                "-map", "0:1", "-f", "srt", "-"])
    return proc.stdout.decode()


def ffmpeg_reads_scc(path):
    return run(["ffmpeg", "-v", "error", "-i", path, "-f", "srt", "-"]).stdout.decode()


def mpeg2_stream(path, seconds=SECONDS, time_code=None):
    """352x240 MPEG-2 at 29.97 pictures a second, GOPs of 15 with two
    B-pictures; the scene-cut detector off, so that GOPs stay regular."""
    options = ["-timecode", time_code] if time_code else []
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
         "-i", "testsrc=size=352x240:rate=30000/1001:duration=%d" % seconds,
         "-c:v", "mpeg2video", "-g", str(GOP), "-bf", "2", "-sc_threshold", "1000000000", *options,
         "-f", "mpeg2video", path])
    return path


def gop_count(path):
    flags = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
                 "-of", "csv=p=0", path]).stdout.decode().split()
    return sum(1 for flag in flags if flag.startswith("K"))


def pairs_of(caption_file):
    """A caption source file's pairs, without the trailing null pairs."""
    body = caption_file[len(HEADER):]
    pairs = [body[i:i + 2] for i in range(0, len(body) - 1, 2)]
    while pairs and pairs[-1] == NULL_PAIR:
        pairs.pop()
    return pairs


def scc_words(text):
    """Basic-set characters as SCC words with odd parity, padded with 80."""
    data = [ODD_PARITY[ord(c)] for c in text]
    if len(data) % 2:
        data.append(0x80)
    return ["%02x%02x" % (data[i], data[i + 1]) for i in range(0, len(data), 2)]


def scc_pop_on(time_code, preamble, text):
    """One Scenarist line: RCL, ENM, the row's preamble, the text, EOC, each
    control code doubled as broadcasters send them."""
    words = ["9420", "9420", "94ae", "94ae", preamble, preamble] + scc_words(text) + ["942f", "942f"]
    return "%s\t%s\n\n" % (time_code, " ".join(words))


def scc_erase(time_code):
    return "%s\t942c 942c\n\n" % time_code


def require(*tools):
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise AssertionError("these tests need %s; install the Debian packages ffmpeg and mjpegtools"
                             % " and ".join(missing))


class Work(unittest.TestCase):
    """A scratch folder per class, removed afterwards."""

    @classmethod
    def setUpClass(cls):
        require("ffmpeg", "ffprobe")
        cls.dir = tempfile.mkdtemp(prefix="tamrix_cc_interop_")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    def assertNoProblems(self, problems, **shown):
        """Fails with the problems and the SRTs (or other texts) named in `shown`."""
        self.assertEqual(problems, [], "\n".join(problems) + "".join(
            "\n--- %s:\n%s" % (name, text) for name, text in shown.items()))


class CaptionedStream(Work):
    """The stream, CUES as SRT and WebVTT, their caption source files and
    the stream with them inserted (one pair per frame)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.video = mpeg2_stream(cls.path("in.m2v"))
        cls.srt = write(cls.path("cues.srt"), srt_file(CUES))
        cls.vtt = write(cls.path("cues.vtt"), vtt_file(CUES))
        cls.srt_bin = cls.path("srt.bin")
        tamrix_cc("from-srt", cls.srt, cls.srt_bin)
        cls.srt_out = cls.insert(cls.srt_bin, "srt_CC.m2v")

    @classmethod
    def insert(cls, captions, name, analysis=None):
        output = cls.path(name)
        run([TAMRIX] + (["-g", analysis] if analysis else []) + [cls.video, captions, output])
        return output


class FromSubtitles(CaptionedStream):
    """FFmpeg's decoder reads CC1. It does not tell the data channels apart
    (CC2 text comes out as CC1, without its rows), so CC2 is read back by
    to-srt alone."""

    def check_ffmpeg_shows_cues(self, output):
        srt = ffmpeg_captions(output)
        cues = parse_srt(srt)
        self.assertNoProblems(cue_problems(cues, expected_cues(), float(GOP_SECONDS), as_ffmpeg_shows),
                              FFmpeg=srt)
        return srt, cues

    def test_ffmpeg_shows_from_srt_texts_on_time(self):
        srt, cues = self.check_ffmpeg_shows_cues(self.srt_out)
        # FFmpeg writes italics as <i>; only the italic cue has them.
        italic = ["<i>" in markup for _, _, _, markup in cues]
        self.assertEqual(italic, [n == ITALIC_CUE for n in range(len(CUES))], srt)

    def test_ffmpeg_shows_from_vtt_texts_on_time(self):
        captions = self.path("vtt.bin")
        tamrix_cc("from-vtt", self.vtt, captions)
        self.assertTrue(read(captions) == read(self.srt_bin), "from-vtt and from-srt of the same cues differ")
        self.check_ffmpeg_shows_cues(self.insert(captions, "vtt_CC.m2v"))

    def test_channel_2_comes_back_on_channel_2_only(self):
        for command, source in (("from-srt", self.srt), ("from-vtt", self.vtt)):
            with self.subTest(command=command):
                captions = self.path(command + "_cc2.bin")
                tamrix_cc(command, source, captions, "--channel", "2")
                output = self.insert(captions, command + "_cc2_CC.m2v")
                srt = tamrix_cc("to-srt", output, "-", "--channel", "2").stdout.decode()
                self.assertNoProblems(cue_problems(parse_srt(srt), expected_cues(), FRAME_EXACT_SECONDS),
                                      CC2=srt)
                for channel in ("1", "3", "4"):
                    other = tamrix_cc("to-srt", output, "-", "--channel", channel).stdout.decode()
                    self.assertEqual(parse_srt(other), [], "CC%s of a CC2 stream:\n%s" % (channel, other))


class FromScc(CaptionedStream):
    # Typical Scenarist pop-on lines, drop-frame labels: each line starts
    # loading a few frames before its caption shows. Preambles: row 14
    # indent 4, row 15 indent 4, row 1 indent 0.
    SCC = ("Scenarist_SCC V1.0\n\n"
           + scc_pop_on("00:00:01;00", "9452", "Hello")
           + scc_erase("00:00:02;15")
           + scc_pop_on("00:00:03;10", "94f2", "Bottom row")
           + scc_erase("00:00:05;00")
           + scc_pop_on("00:00:06;20", "91d0", "Top of screen.")
           + scc_erase("00:00:08;00"))

    def check_ffmpeg_agrees_with_its_scc_reading(self, scc, start_offset=0.0, **from_scc_options):
        """Converts `scc` with from-scc, inserts it, and compares FFmpeg's
        captions of the stream with FFmpeg's reading of the SCC file (its
        times less `start_offset`). Returns the caption source file."""
        expected = [(s - start_offset, e - start_offset, text)
                    for s, e, text, _ in parse_srt(ffmpeg_reads_scc(scc))]
        self.assertGreater(len(expected), 0, "FFmpeg finds no caption in " + read(scc, "r"))
        captions = scc + ".bin"
        options = [word for name, value in from_scc_options.items()
                   for word in ("--" + name.replace("_", "-"), value)]
        tamrix_cc("from-scc", scc, captions, *options)
        srt = ffmpeg_captions(self.insert(captions, os.path.basename(scc) + "_CC.m2v"))
        self.assertNoProblems(cue_problems(parse_srt(srt), expected, float(GOP_SECONDS)), SCC=read(scc, "r"),
                              FFmpeg_of_the_SCC=ffmpeg_reads_scc(scc), FFmpeg_of_the_stream=srt)
        return read(captions)

    def test_hand_written_scc(self):
        scc = write(self.path("hand.scc"), self.SCC)
        captions = self.check_ffmpeg_agrees_with_its_scc_reading(scc)
        # The first word goes on the frame of its line's time code.
        self.assertEqual(pairs_of(captions)[30], b"\x94\x20")

    def test_scc_of_to_scc(self):
        scc = self.path("to_scc.scc")
        tamrix_cc("to-scc", self.srt_bin, scc)
        captions = self.check_ffmpeg_agrees_with_its_scc_reading(scc)
        self.assertTrue(pairs_of(captions) == pairs_of(read(self.srt_bin)),
                        "from-scc of to-scc does not give the caption source file back")

    def test_start_time_code_of_the_video(self):
        """The SCC file of a programme starting at 01:00:00;00, given
        --start or the video whose first GOP carries that time code."""
        hour = self.SCC.replace("\n00:", "\n01:")
        scc = write(self.path("hour.scc"), hour)
        tamrix_cc("from-scc", write(self.path("plain.scc"), self.SCC), self.path("plain.bin"))
        plain_captions = read(self.path("plain.bin"))
        by_option = self.check_ffmpeg_agrees_with_its_scc_reading(scc, 3600.0, start="01:00:00;00")
        self.assertTrue(by_option == plain_captions, "--start 01:00:00;00 does not shift the captions by an hour")
        video = mpeg2_stream(self.path("hour.m2v"), 4, "01:00:00;00")
        by_video = self.path("hour_from_video.bin")
        tamrix_cc("from-scc", scc, by_video, "--start-from", video)
        self.assertTrue(read(by_video) == by_option, "--start-from a video of 01:00:00;00 differs from --start")


class ToSrt(CaptionedStream):
    def test_to_srt_of_the_stream_agrees_with_ffmpeg(self):
        ours = tamrix_cc("to-srt", self.srt_out, "-").stdout.decode()
        ffmpeg = ffmpeg_captions(self.srt_out)
        theirs = [(s, e, t) for s, e, t, _ in parse_srt(ffmpeg)]
        mine = [(s, e, as_ffmpeg_shows(t), m) for s, e, t, m in parse_srt(ours)]
        self.assertNoProblems(cue_problems(mine, theirs, float(GOP_SECONDS)), tamrix_cc=ours, FFmpeg=ffmpeg)
        self.assertEqual(["<i>" in m for _, _, _, m in mine], [n == ITALIC_CUE for n in range(len(CUES))], ours)

    def test_to_srt_of_the_stream_is_the_to_srt_of_its_captions(self):
        # One pair per frame: the stream shows each pair on its own frame.
        of_bin = tamrix_cc("to-srt", self.srt_bin, "-").stdout.decode()
        of_stream = tamrix_cc("to-srt", self.srt_out, "-").stdout.decode()
        self.assertEqual(of_stream, of_bin)
        self.assertNoProblems(cue_problems(parse_srt(of_bin), expected_cues(), FRAME_EXACT_SECONDS),
                              tamrix_cc=of_bin)

    def test_to_srt_gives_the_cues_back(self):
        of_bin = tamrix_cc("to-srt", self.srt_bin, "-").stdout.decode()
        rows = [markup.split("\n") for _, _, _, markup in parse_srt(of_bin)]
        self.assertEqual(rows, [r for _, _, r in CUES], of_bin)

    def test_to_srt_of_captions_agrees_with_ffmpeg_reading_to_scc(self):
        scc = self.path("captions.scc")
        tamrix_cc("to-scc", self.srt_bin, scc)
        ffmpeg = ffmpeg_reads_scc(scc)
        ours = tamrix_cc("to-srt", self.srt_bin, "-").stdout.decode()
        theirs = [(s, e, t) for s, e, t, _ in parse_srt(ffmpeg)]
        mine = [(s, e, as_ffmpeg_shows(t)) for s, e, t, _ in parse_srt(ours)]
        self.assertNoProblems(cue_problems(mine, theirs, float(GOP_SECONDS)), tamrix_cc=ours, FFmpeg=ffmpeg,
                              SCC=read(scc, "r"))

    def test_to_vtt_of_the_stream_has_the_same_cues(self):
        srt = tamrix_cc("to-srt", self.srt_out, "-").stdout.decode()
        vtt = tamrix_cc("to-vtt", self.srt_out, "-").stdout.decode()
        self.assertTrue(vtt.startswith("WEBVTT"), vtt)
        self.assertEqual([c[:3] for c in parse_srt(vtt)], [c[:3] for c in parse_srt(srt)], vtt)


class A53(CaptionedStream):
    """FFmpeg's decoder takes the DVD records as captions and its encoder
    writes them as A/53 picture user data: GOPs of at most 15 pictures keep
    every picture within the 31 entries FFmpeg writes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.a53 = cls.path("a53.m2v")
        run(["ffmpeg", "-v", "error", "-y", "-i", cls.srt_out, "-c:v", "mpeg2video", "-a53cc", "1",
             "-g", str(GOP), "-bf", "2", "-sc_threshold", "1000000000", "-f", "mpeg2video", cls.a53])

    def test_to_srt_of_a53_agrees_with_to_srt_of_dvd(self):
        dvd = tamrix_cc("to-srt", self.srt_out, "-").stdout.decode()
        a53 = tamrix_cc("to-srt", self.a53, "-").stdout.decode()
        expected = [(s, e, t) for s, e, t, _ in parse_srt(dvd)]
        self.assertNoProblems(cue_problems(parse_srt(a53), expected, float(GOP_SECONDS)), DVD=dvd, A53=a53)
        ffmpeg = ffmpeg_captions(self.a53)
        self.assertNoProblems(cue_problems(parse_srt(ffmpeg), expected, float(GOP_SECONDS), as_ffmpeg_shows),
                              DVD=dvd, FFmpeg_of_A53=ffmpeg)

    def test_extract_of_a53_agrees_with_extract_of_dvd(self):
        for name, video in (("dvd", self.srt_out), ("a53", self.a53)):
            tamrix_cc("extract", video, self.path(name + ".bin"))
        dvd = tamrix_cc("to-srt", self.path("dvd.bin"), "-").stdout.decode()
        a53 = tamrix_cc("to-srt", self.path("a53.bin"), "-").stdout.decode()
        expected = [(s, e, t) for s, e, t, _ in parse_srt(dvd)]
        self.assertNoProblems(cue_problems(parse_srt(a53), expected, float(GOP_SECONDS)), DVD=dvd, A53=a53)

    def test_info_reports_the_kind_of_records(self):
        for video, kind, other in ((self.a53, "a53", "dvd"), (self.srt_out, "dvd", "a53")):
            with self.subTest(kind=kind):
                text = tamrix_cc("info", video, "--json").stdout.decode()
                report = json.loads(text)
                self.assertGreater(report[kind + "_records"], 0, text)
                self.assertEqual(report[other + "_records"], 0, text)
                self.assertTrue(report["channels"]["CC1"], text)


class ExtractRoundTrip(CaptionedStream):
    """extract gives back the pairs tamrix inserted, in either layout."""

    FILLER_FIRST_ATTRIBUTE = 0x1F  # filler first, 15 pairs, a cut pair

    def expected(self):
        return HEADER + b"".join(pairs_of(read(self.srt_bin)))

    def test_frame_count_layout(self):
        extracted = self.path("frames.bin")
        tamrix_cc("extract", self.srt_out, extracted)
        self.assertTrue(read(extracted) == self.expected(), "extract differs from the inserted caption file")
        # The same through standard input and output.
        piped = tamrix_cc("extract", "-", "-", stdin=read(self.srt_out)).stdout
        self.assertTrue(piped == self.expected(), "extract - - differs from the inserted caption file")

    def test_filler_first_layout_with_cut_pairs(self):
        gops = gop_count(self.video)
        analysis = write(self.path("filler_first.ga"),
                         "%d\n" % (gops - 1) + ("%d\n" % self.FILLER_FIRST_ATTRIBUTE) * gops)
        output = self.insert(self.srt_bin, "filler_first_CC.m2v", analysis)
        extracted = self.path("filler_first.bin")
        tamrix_cc("extract", output, extracted)
        self.assertTrue(read(extracted) == self.expected(), "extract differs from the inserted caption file")

    def test_field_2_of_a_field_1_stream_has_no_caption(self):
        extracted = self.path("field2.bin")
        tamrix_cc("extract", self.srt_out, extracted, "--field", "2")
        self.assertEqual(pairs_of(read(extracted)), [])


class Pulldown(Work):
    """A film stream as DVD authors have them: 23.976 pictures a second made
    by mpeg2enc with soft 3:2 pulldown (-f 8 -p), GOPs showing more frames
    than they have pictures. Captions made for line-21 time come back from
    to-srt (which counts displayed frames) on time."""

    STREAM_SECONDS = 35
    # 480 lines: mpeg2enc codes a 240-line picture (120-line fields, not a
    # whole number of macroblock rows) as progressive video without the
    # pulldown flags, 23.976 pictures played at 29.97.
    SIZE = "352x480"
    CUES = [(10.0, 14.0, ["Due at ten seconds"]), (30.0, 33.0, ["Due at thirty seconds"])]
    # The longest GOP mpeg2enc makes for DVDs: 18 pictures of 2.5 fields.
    GOP_SECONDS = float(18 * Fraction(5, 4) / RATE)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        require("mpeg2enc")
        cls.video = cls.path("film.m2v")
        source = subprocess.Popen(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=%s:rate=24000/1001:duration=%d" % (cls.SIZE, cls.STREAM_SECONDS),
                                   "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
        encoder = subprocess.run(["mpeg2enc", "-v", "0", "-f", "8", "-p", "-o", cls.video], stdin=source.stdout,
                                 capture_output=True)
        source.stdout.close()
        if source.wait() != 0 or encoder.returncode != 0:
            raise AssertionError("mpeg2enc failed:\n" + encoder.stderr.decode(errors="replace"))
        info = json.loads(tamrix_cc("info", cls.video, "--json").stdout)
        if info["frames"] != info["pictures"] * 5 // 4:
            raise AssertionError("mpeg2enc made no 3:2 pulldown: %s" % info)
        cls.captions = cls.path("film.bin")
        tamrix_cc("from-srt", write(cls.path("film.srt"), srt_file(cls.CUES)), cls.captions)
        cls.output = cls.path("film_CC.m2v")
        run([TAMRIX, cls.video, cls.captions, cls.output])

    def test_to_srt_shows_captions_on_time(self):
        srt = tamrix_cc("to-srt", self.output, "-").stdout.decode()
        self.assertNoProblems(cue_problems(parse_srt(srt), expected_cues(self.CUES), self.GOP_SECONDS),
                              tamrix_cc=srt)

    def test_to_srt_of_the_stream_is_the_to_srt_of_its_captions(self):
        # tamrix gives each GOP one pair per frame it shows, and to-srt puts
        # them on those frames: the times come back exactly.
        of_stream = tamrix_cc("to-srt", self.output, "-").stdout.decode()
        of_bin = tamrix_cc("to-srt", self.captions, "-").stdout.decode()
        self.assertEqual(of_stream, of_bin)

    def test_ffmpeg_agrees(self):
        srt = ffmpeg_captions(self.output)
        self.assertNoProblems(cue_problems(parse_srt(srt), expected_cues(self.CUES), self.GOP_SECONDS,
                                           as_ffmpeg_shows), FFmpeg=srt)


def main():
    global TAMRIX, TAMRIX_CC
    if len(sys.argv) < 3:
        sys.exit("usage: %s TAMRIX TAMRIX_CC [unittest arguments]" % sys.argv[0])
    TAMRIX, TAMRIX_CC = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
