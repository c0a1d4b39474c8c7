"""tamrix-cc through the built binary: its command line and exit statuses;
caption files in, with messages that name FILE:LINE, nothing written on an
error, an output that is an input refused and - for standard input and
output; and captions out of streams that the built tamrix captioned: extract,
to-scc, to-srt and info give back what went in, from an elementary stream,
a program stream, a VIDEO_TS folder and the same captions re-encoded as A/53.

Usage: tamrix_cc_test.py PATH_OF_TAMRIX_CC PATH_OF_TAMRIX [unittest arguments]"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import e2e_support as e2e

CC = None

HEADER = b"\xff\xff\xff\xff"
NULL = b"\x80\x80"
FRAME_MS = 1001 / 30  # line-21 frames, 30000/1001 a second
GOP = 15

SRT = ("1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n"
       "2\n00:00:03,000 --> 00:00:04,500\n<i>Second</i> caption\n\n")
CUES = [(1000, 2500, "Hello there"), (3000, 4500, "<i>Second</i> caption")]


def cc(args, stdin=None, cwd=None):
    """Runs tamrix-cc. Returns (exit status, stdout bytes, stderr text)."""
    proc = subprocess.run([CC] + list(args), cwd=cwd, input=stdin if stdin is not None else b"",
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def srt_ms(clock):
    """Milliseconds of HH:MM:SS.mmm (or ,mmm)."""
    h, m, rest = clock.replace(",", ".").split(":")
    s, ms = rest.split(".")
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def parse_srt(text):
    """(start ms, end ms, text) of each cue of an SRT text."""
    cues = []
    for block in text.strip().split("\n\n"):
        lines = block.split("\n")
        times = re.match(r"(\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)", lines[1]).groups()
        t = [int(v) for v in times]
        cues.append(((t[0] * 3600 + t[1] * 60 + t[2]) * 1000 + t[3],
                     (t[4] * 3600 + t[5] * 60 + t[6]) * 1000 + t[7], "\n".join(lines[2:])))
    return cues


def pairs_of(caption_file):
    body = caption_file[4:]
    return [body[i:i + 2] for i in range(0, len(body) - 1, 2)]


def usage(command, message):
    where = "tamrix-cc: %s" % (command + ": " if command else "")
    hint = "tamrix-cc %s--help" % (command + " " if command else "")
    return "%s%s\nTry '%s'.\n" % (where, message, hint)


COMMANDS = ["from-scc", "from-srt", "from-vtt", "extract", "info", "to-scc", "to-srt", "to-vtt"]

# (arguments, command named in the message, message)
USAGE_ERRORS = [
    ([], "", "missing command"),
    (["frob"], "", "unknown command 'frob'"),
    (["--frob"], "", "unknown option '--frob'"),
    (["from-srt", "a.srt"], "from-srt", "missing operand OUT.bin"),
    (["info"], "info", "missing operand VIDEO"),
    (["from-srt", "a", "b", "c"], "from-srt", "unexpected operand 'c'"),
    (["to-srt", "--channel", "5", "a", "b"], "to-srt",
     "the value of --channel must be one of 1, 2, 3, 4, not '5'"),
    (["from-vtt", "--channel=3", "a", "b"], "from-vtt",
     "the value of --channel must be one of 1, 2, not '3'"),
    (["to-srt", "a", "b", "--channel"], "to-srt", "option --channel needs a value"),
    (["info", "--json=1", "x"], "info", "option --json takes no value"),
    (["extract", "--title", "0", "x", "y"], "extract",
     "the value of --title must be a title set number from 1 to 99, not '0'"),
    (["to-scc", "--field", "1", "x", "y"], "to-scc", "unknown option '--field'"),
    (["from-scc", "--start", "24:00:00;00", "a", "b"], "from-scc",
     "--start 24:00:00;00 is no timecode: timecode beyond 23:59:59"),
    (["from-scc", "--start", "00:00:00;00", "--start-from", "v", "a", "b"], "from-scc",
     "--start and --start-from exclude each other"),
    (["from-scc", "--start-from", "-", "-", "b"], "from-scc",
     "standard input cannot be both CAPTIONS.scc and VIDEO"),
]


class CommandLine(unittest.TestCase):
    def test_help_and_version(self):
        cases = [(["--help"], "Usage: tamrix-cc COMMAND "), (["-h"], "Usage: tamrix-cc COMMAND "),
                 (["--version"], "tamrix-cc ")]
        for command in COMMANDS:
            usage_line = "Usage: tamrix-cc %s [OPTION]... " % command
            cases += [([command, "--help"], usage_line),
                      ([command, "x", "--bogus", "--help"], usage_line)]
        for args, start in cases:
            with self.subTest(args=args):
                status, out, err = cc(args)
                self.assertEqual((status, err), (0, ""))
                self.assertTrue(out.decode().startswith(start), out)
        self.assertRegex(cc(["--version"])[1].decode(), r"^tamrix-cc \d+\.\d+\.\d+\n$")

    def test_usage_errors_exit_2_with_a_hint(self):
        for args, command, message in USAGE_ERRORS:
            with self.subTest(args=args):
                status, out, err = cc(args)
                self.assertEqual((status, out), (2, b""))
                self.assertEqual(err, usage(command, message))


SNOWMAN_SRT = "1\n00:00:01,000 --> 00:00:02,000\nsnow \u2603 man\n"
BAD_SRT = ("1\n00:00:01,000 --> 00:00:02,000\nok\n\n2\n00:00:03,000 -> 00:00:04,000\nbad\n\n"
           "3\n00:00:06,000 --> 00:00:05,000\nbackwards\n")
SCC_HEAD = "Scenarist_SCC V1.0\n\n"

# (what, command, input name, input text, options, exit status, stderr lines,
#  the .bin expected: bytes, or a test of it; None when nothing may be written)
CAPTION_FILE_CASES = [
    ("scc words from their frame on", "from-scc", "in.scc", SCC_HEAD + "00:00:00;02\t9420 942c\n",
     [], 0, [], HEADER + NULL * 2 + b"\x94\x20\x94\x2c"),
    ("scc counted from --start", "from-scc", "in.scc", SCC_HEAD + "01:00:00;01\t9420\n",
     ["--start", "01:00:00;00"], 0, [], HEADER + NULL + b"\x94\x20"),
    ("scc word that is no hex", "from-scc", "in.scc", SCC_HEAD + "00:00:00;02\t9420 94zz\n",
     [], 1, ['in.scc:3: "94zz" is not a word of four hex digits'], None),
    ("scc without its header", "from-scc", "in.scc", "00:00:00;02\t9420\n",
     [], 1, ['in.scc:1: no "Scenarist_SCC V1.0" header'], None),
    ("srt on CC1", "from-srt", "in.srt", SRT, [], 0, [],
     lambda b: b.startswith(HEADER) and b"\x94\x20" in pairs_of(b)),
    ("srt on CC2", "from-srt", "in.srt", SRT, ["--channel", "2"], 0, [],
     lambda b: b"\x1c\x20" in pairs_of(b) and b"\x94\x20" not in pairs_of(b)),
    ("srt with a bad timing line: all issues, no output", "from-srt", "in.srt", BAD_SRT, [], 1,
     ["in.srt:6: expected a timing line",
      "in.srt:10: warning: cue skipped: it ends at or before its start"], None),
    ("srt character line 21 lacks", "from-srt", "in.srt", SNOWMAN_SRT, [], 0,
     ["in.srt: warning: replaced characters not in the caption set: \u2603 -> ?"],
     lambda b: len(b) > 4),
    ("empty srt", "from-srt", "in.srt", "", [], 0, ["in.srt: warning: no cue in it, so no caption"],
     HEADER),
    ("vtt without its header", "from-vtt", "in.vtt", "00:01.000 --> 00:02.000\nx\n", [], 1,
     ["in.vtt:1: no WEBVTT header"], None),
]


class CaptionFilesIn(e2e.TempDirTest):
    def test_cases(self):
        for what, command, name, text, options, status, messages, expected in CAPTION_FILE_CASES:
            with self.subTest(what):
                folder = tempfile.mkdtemp(dir=self.dir)
                e2e.write(os.path.join(folder, name), text.encode())
                # The output exists: an error must leave it as it was.
                e2e.write(os.path.join(folder, "out.bin"), b"old")
                got, out, err = cc([command] + options + [name, "out.bin"], cwd=folder)
                self.assertEqual((got, out), (status, b""))
                self.assertEqual(err, "".join("tamrix-cc: %s\n" % m for m in messages))
                self.assertEqual(sorted(os.listdir(folder)), sorted([name, "out.bin"]))
                made = e2e.read(os.path.join(folder, "out.bin"))
                if expected is None:
                    self.assertEqual(made, b"old")
                elif callable(expected):
                    self.assertTrue(expected(made), made.hex())
                else:
                    self.assertEqual(made, expected)

    def test_files_that_cannot_be_read_or_written(self):
        self.put("in.srt", SRT.encode())
        os.mkdir(self.path("sub"))
        cases = [
            (["from-srt", "missing.srt", "o.bin"], 1,
             "tamrix-cc: missing.srt: cannot open: No such file or directory\n"),
            (["from-srt", "in.srt", "no/such/o.bin"], 1,
             "tamrix-cc: no/such/o.bin: cannot create: No such file or directory\n"),
            (["from-srt", "sub", "o.bin"], 1, "tamrix-cc: sub: a folder, not a file\n"),
            (["from-srt", "in.srt", "./sub/../in.srt"], 2,
             "tamrix-cc: ./sub/../in.srt: the output is one of the input files\n"),
            (["from-srt", "in.srt", "/dev/full"], 1, "tamrix-cc: /dev/full: write failed\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertEqual(cc(args, cwd=self.dir), (status, b"", message))
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.srt", "sub"])
                self.assertEqual(e2e.read(self.path("in.srt")), SRT.encode())

    def test_standard_input_and_output(self):
        self.put("in.srt", SRT.encode())
        self.assertEqual(cc(["from-srt", "in.srt", "file.bin"], cwd=self.dir)[0], 0)
        made = e2e.read(self.path("file.bin"))
        self.assertEqual(cc(["from-srt", "-", "-"], stdin=SRT.encode()), (0, made, ""))
        status, out, err = cc(["to-srt", "-", "-"], stdin=made)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual([c[2] for c in parse_srt(out.decode())], [c[2] for c in CUES])
        status, out, err = cc(["to-srt", "-", "-"], stdin=SCC_HEAD.encode())
        self.assertEqual(err, "tamrix-cc: <stdin>: warning: no caption on CC1\n")

    def test_subtitle_round_trips_keep_text_styles_and_the_top(self):
        cases = [
            ("from-srt", "to-srt", SRT, [c[2] for c in CUES], None),
            ("from-srt", "to-srt", "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Up <u>here</u>\n",
             ["{\\an8}Up <u>here</u>"], None),
            ("from-vtt", "to-vtt", "WEBVTT\n\n00:01.000 --> 00:02.000 line:0\nUp here\n",
             ["Up here"], "line:10%"),
        ]
        for into, back, text, texts, setting in cases:
            with self.subTest(text=text):
                status, made, _ = cc([into, "-", "-"], stdin=text.encode())
                self.assertEqual(status, 0)
                status, out, err = cc([back, "-", "-"], stdin=made)
                self.assertEqual((status, err), (0, ""))
                out = out.decode()
                if back == "to-srt":
                    self.assertEqual([c[2] for c in parse_srt(out)], texts)
                else:
                    self.assertIn(setting, out)
                    self.assertIn(texts[0], out)

    def test_to_scc_then_from_scc_gives_the_bin_back(self):
        self.put("in.srt", SRT.encode())
        cc(["from-srt", "in.srt", "a.bin"], cwd=self.dir)
        original = e2e.read(self.path("a.bin"))
        # (to-scc options, from-scc options, the first label)
        cases = [([], [], "00:00:00;00"),
                 (["--ndf"], [], "00:00:00:00"),
                 (["--start", "01:00:00;00"], ["--start", "01:00:00;00"], "01:00:00;00"),
                 (["--start", "00:59:59:00"], ["--start", "00:59:59:00"], "00:59:59:00")]
        for to_options, from_options, first_label in cases:
            with self.subTest(to_options):
                status = cc(["to-scc"] + to_options + ["a.bin", "x.scc"], cwd=self.dir)[0]
                self.assertEqual(status, 0)
                scc = e2e.read(self.path("x.scc")).decode()
                self.assertTrue(scc.startswith(SCC_HEAD + first_label + "\t"), scc)
                self.assertEqual(cc(["from-scc"] + from_options + ["x.scc", "b.bin"], cwd=self.dir),
                                 (0, b"", ""))
                self.assertEqual(e2e.read(self.path("b.bin")), original)


@unittest.skipUnless(e2e.have_ffmpeg(), "ffmpeg is not installed")
class CaptionedStreams(unittest.TestCase):
    """One FFmpeg stream captioned by tamrix from an SRT file, and the same
    stream as a VOB, a VIDEO_TS folder (its VOB cut in two), a transport
    stream and re-encoded with the captions as A/53 user data."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamrix-e2e-cc-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        d = cls.dir
        e2e.ffmpeg_stream(os.path.join(d, "clip.m2v"), seconds=6, gop=GOP)
        cls.gop_sizes = e2e.ffprobe_gop_sizes(os.path.join(d, "clip.m2v"))
        e2e.write(os.path.join(d, "in.srt"), SRT.encode())
        assert cc(["from-srt", "in.srt", "cap.bin"], cwd=d)[0] == 0
        cls.cap = e2e.read(os.path.join(d, "cap.bin"))
        subprocess.run([e2e.TAMRIX, "clip.m2v", "cap.bin", "cc.m2v"], cwd=d, check=True,
                       stdout=subprocess.DEVNULL)
        for name, fmt in (("cc.vob", "vob"), ("cc.ts", "mpegts")):
            subprocess.run(["ffmpeg", "-v", "fatal", "-fflags", "+genpts", "-r", "30000/1001",
                            "-i", "cc.m2v", "-c", "copy", "-f", fmt, name], cwd=d, check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-i", "cc.m2v", "-c:v", "mpeg2video",
                        "-a53cc", "1", "-g", str(GOP), "-bf", "2", "-f", "mpeg2video", "a53.m2v"],
                       cwd=d, check=True)
        video_ts = os.path.join(d, "dvd", "VIDEO_TS")
        os.makedirs(video_ts)
        vob = e2e.read(os.path.join(d, "cc.vob"))
        half = len(vob) // 2 // 2048 * 2048
        e2e.write(os.path.join(video_ts, "VTS_01_1.VOB"), vob[:half])
        e2e.write(os.path.join(video_ts, "VTS_01_2.VOB"), vob[half:])
        ifo = bytearray(b"DVDVIDEO-VTS" + bytes(0x202 - 12))
        ifo[0x201] = 0x80  # line 21 of field 1 carries captions
        e2e.write(os.path.join(video_ts, "VTS_01_0.IFO"), bytes(ifo))
        e2e.write(os.path.join(video_ts, "VTS_02_0.IFO"), b"not an IFO")
        # Zero bytes of stuffing ahead of the sequence header are still video.
        e2e.write(os.path.join(d, "stuffed.m2v"), bytes(5) + e2e.read(os.path.join(d, "cc.m2v")))

    def cc(self, args, stdin=None):
        return cc(args, stdin=stdin, cwd=self.dir)

    def out(self, args, stdin=None):
        """Standard output of a run that must succeed without a word."""
        status, out, err = self.cc(args, stdin)
        self.assertEqual((status, err), (0, ""), args)
        return out

    VIDEOS = [("cc.m2v", "elementary"), ("cc.vob", "program"), ("dvd", "dvd"),
              ("a53.m2v", "elementary"), ("stuffed.m2v", "elementary")]

    def test_extract_gives_back_the_pairs_tamrix_put_in(self):
        for video, _ in self.VIDEOS:
            with self.subTest(video):
                self.assertEqual(self.out(["extract", video, "-"]), self.cap)
                self.assertEqual(self.out(["extract", "--field", "2", video, "-"]), HEADER)

    def test_to_scc_of_a_video_is_that_of_its_bin(self):
        expected = self.out(["to-scc", "cap.bin", "-"])
        for video, _ in self.VIDEOS:
            with self.subTest(video):
                self.assertEqual(self.out(["to-scc", video, "-"]), expected)

    def test_to_srt_gives_back_the_srt_texts(self):
        for video, _ in self.VIDEOS + [("-", "")]:
            with self.subTest(video):
                stdin = e2e.read(os.path.join(self.dir, "cc.m2v")) if video == "-" else None
                cues = parse_srt(self.out(["to-srt", video, "-"], stdin).decode())
                self.assertEqual([c[2] for c in cues], [c[2] for c in CUES])
                for (start, end, _), (want_start, want_end, _) in zip(cues, CUES):
                    self.assertLess(abs(start - want_start), GOP * FRAME_MS)
                    self.assertLess(abs(end - want_end), GOP * FRAME_MS)
                status, out, err = self.cc(["to-srt", "--channel", "3", video, "-"], stdin)
                self.assertEqual((status, out), (0, b""))
                self.assertEqual(err, "tamrix-cc: %s: warning: no caption on CC3\n"
                                 % ("<stdin>" if video == "-" else video))

    def test_info_json(self):
        pairs = pairs_of(self.cap)
        data = [k for k, p in enumerate(pairs) if p != NULL]
        frames = sum(self.gop_sizes)
        gops = len(self.gop_sizes)
        common = max(set(self.gop_sizes), key=self.gop_sizes.count)
        for video, container in self.VIDEOS:
            with self.subTest(video):
                info = json.loads(self.out(["info", "--json", video]))
                self.assertEqual(info["container"], container)
                self.assertEqual((info["pictures"], info["gops"], info["frames"]),
                                 (frames, gops, frames))
                self.assertEqual(info["channels"], {"CC1": True, "CC2": False, "CC3": False,
                                                    "CC4": False, "XDS": False})
                self.assertLessEqual(abs(info["first_data_ms"] - data[0] * FRAME_MS), 1)
                self.assertLessEqual(abs(info["last_data_ms"] - data[-1] * FRAME_MS), 1)
                # On screen: the cues of the SRT, to the frame.
                cues = parse_srt(SRT)
                self.assertLessEqual(abs(info["first_caption_ms"] - cues[0][0]), FRAME_MS)
                self.assertLessEqual(abs(info["last_caption_ms"] - cues[-1][1]), FRAME_MS)
                if video == "a53.m2v":
                    self.assertEqual((info["dvd_records"], info["layout"]), (0, None))
                    self.assertGreater(info["a53_records"], 0)
                    continue
                self.assertEqual((info["dvd_records"], info["a53_records"]), (gops, 0))
                self.assertEqual(info["layout"], {"pairs": common, "field1_first": True,
                                                  "cut_pair": False,
                                                  "gops": self.gop_sizes.count(common)})
                irregular = [{"gop": g, "record": True, "pairs": n, "field1_first": True,
                              "cut_pair": False}
                             for g, n in enumerate(self.gop_sizes) if n != common]
                self.assertEqual(info["irregular_gop_count"], len(irregular))
                self.assertEqual(info["irregular_gops"], irregular[:5])
                if container == "dvd":
                    self.assertEqual(info["title_set"], 1)
                    self.assertEqual(info["title_sets"], [
                        {"number": 1, "vobs": 2, "ifo_field1": True, "ifo_field2": False},
                        {"number": 2, "vobs": 0, "ifo_field1": None, "ifo_field2": None}])

    def test_info_text(self):
        sizes = self.gop_sizes
        common = max(set(sizes), key=sizes.count)
        others = ["GOP %d (%d pairs, field 1 first)" % (g, n)
                  for g, n in enumerate(sizes) if n != common]
        layout = "every GOP: %d pairs, field 1 first" % common
        if others:
            layout = "most GOPs (%d of %d): %d pairs, field 1 first; others: %s" % (
                sizes.count(common), len(sizes), common, ", ".join(others[:5]))
            if len(others) > 5:
                layout += " and %d more" % (len(others) - 5)
        lines = self.out(["info", "cc.m2v"]).decode().split("\n")
        self.assertEqual(lines[0], "cc.m2v: MPEG video elementary stream")
        self.assertIn("  %d pictures in %d GOPs, %d displayed frames (00:00:06.006)"
                      % (sum(sizes), len(sizes), sum(sizes)), lines)
        self.assertIn("  caption records: %d DVD, 0 A/53" % len(sizes), lines)
        self.assertIn("  DVD layout: " + layout, lines)
        self.assertIn("  CC1: data, CC2: none, CC3: none, CC4: none, XDS: none", lines)
        cues = parse_srt(SRT)
        shown = [line for line in lines if line.startswith("  captions on screen from ")]
        self.assertEqual(len(shown), 1, lines)
        start, end = shown[0].split(" from ")[1].split(" to ")
        self.assertLessEqual(abs(srt_ms(start) - cues[0][0]), FRAME_MS, start)
        self.assertLessEqual(abs(srt_ms(end) - cues[-1][1]), FRAME_MS, end)
        self.assertIn("IFO line-21 flags: title set 1: field 1; title set 2: unreadable",
                      self.out(["info", "dvd"]).decode())

    def test_refusals_leave_nothing_behind(self):
        ts = ("tamrix-cc: cc.ts: an MPEG transport stream; extract the video first: "
              "ffmpeg -i cc.ts -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v\n")
        vob = os.path.join("dvd", "VIDEO_TS", "VTS_01_2.VOB")
        cases = [
            (["extract", "cc.ts", "o.bin"], 1, ts),
            (["to-scc", "cc.ts", "o.scc"], 1, ts),
            (["to-srt", "cc.ts", "o.srt"], 1, ts),
            (["info", "cc.ts"], 1, ts),
            (["extract", "cap.bin", "o.bin"], 1,
             "tamrix-cc: cap.bin: not an MPEG video stream (it does not start 00 00 01)\n"),
            (["extract", "dvd", vob], 2,
             "tamrix-cc: %s: the output is one of the input files\n" % vob),
            (["info", "--title", "2", "dvd"], 1,
             "tamrix-cc: dvd: title set 2 has no title VOB (VTS_02_1.VOB)\n"),
            (["info", "--title", "3", "dvd"], 1,
             "tamrix-cc: dvd: no title set 3; its title sets are 1, 2\n"),
        ]
        before = {name: e2e.read(os.path.join(self.dir, name))
                  for name in ("cc.ts", "cap.bin", vob)}
        listing = sorted(os.listdir(self.dir))
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.cc(args), (status, b"", message))
                self.assertEqual(sorted(os.listdir(self.dir)), listing)
        for name, content in before.items():
            self.assertEqual(e2e.read(os.path.join(self.dir, name)), content)

    def test_records_longer_than_their_gop_lose_no_pair(self):
        # 15 pairs and a cut one in every GOP, whatever its frames (the first
        # GOP of FFmpeg's stream has fewer than 15): the pairs that stand past
        # a GOP's frames are shown later, never dropped.
        layout = b"%d\n" % (len(self.gop_sizes) - 1) + b"31\n" * len(self.gop_sizes)
        e2e.write(os.path.join(self.dir, "1f.ga"), layout)
        subprocess.run([e2e.TAMRIX, "-g", "1f.ga", "clip.m2v", "cap.bin", "cc1f.m2v"], cwd=self.dir,
                       check=True, stdout=subprocess.DEVNULL)
        pairs = self.out(["extract", "cc1f.m2v", "-"])[len(HEADER):]
        scc = self.cc(["to-scc", "cc1f.m2v", "-"])[1].decode()
        words = [w for line in scc.splitlines()[1:] for w in line.split()[1:]]
        sent = [pairs[i:i + 2] for i in range(0, len(pairs), 2) if pairs[i:i + 2] != NULL]
        self.assertEqual(len(words), len(sent))
        status, srt, err = self.cc(["to-srt", "cc1f.m2v", "-"])
        self.assertEqual(status, 0)
        self.assertIn("frames late", err)
        self.assertEqual(srt.decode().count("-->"), SRT.count("-->"))

    def test_from_scc_starts_at_the_first_gop_time_code(self):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=176x120:rate=30000/1001", "-t", "1", "-c:v", "mpeg2video",
                        "-timecode", "01:00:00;00", "-f", "mpeg2video", "tc.m2v"],
                       cwd=self.dir, check=True)
        scc = (SCC_HEAD + "01:00:00;02\t9420 942c\n").encode()
        self.assertEqual(self.out(["from-scc", "--start-from", "tc.m2v", "-", "-"], scc),
                         HEADER + NULL * 2 + b"\x94\x20\x94\x2c")
        status, _, err = self.cc(["from-scc", "--start-from", "cap.bin", "-", "-"], scc)
        self.assertEqual((status, err), (1, "tamrix-cc: cap.bin: not an MPEG video stream\n"))


def main():
    global CC
    if len(sys.argv) < 3:
        sys.exit("usage: %s PATH_OF_TAMRIX_CC PATH_OF_TAMRIX [unittest arguments]" % sys.argv[0])
    CC = os.path.abspath(sys.argv[1])
    e2e.TAMRIX = os.path.abspath(sys.argv[2])
    e2e.run_tests(sys.argv[3:])


if __name__ == "__main__":
    main()
