"""The built tamrix as a shell sees it: usage, argument errors, both syntaxes
on hand-made and FFmpeg streams, the runs that fail with exit status 1, long
file names and outputs that are one of the inputs."""

import os
import subprocess
import unittest

import e2e_support as e2e
from e2e_support import FIRST_PASS_LINES, TINY_ANALYSIS, TINY_CAPTIONS, TINY_OUTPUT, TINY_STREAM


class Usage(e2e.TempDirTest):
    def test_no_arguments_prints_usage_and_exits_0(self):
        self.assertEqual(e2e.run([]), (0, e2e.USAGE, ""))

    def test_argument_errors_exit_255_with_usage_first_then_the_message(self):
        cases = [
            (["-a"], "Incorrect number of arguments for Syntax 2."),
            (["in.m2v", "x.ga", "-a"], "Incorrect number of arguments for Syntax 2."),
            (["in.m2v", "cap.bin", "-g"], "GOP analysis file name not provided for Syntax 1."),
            (["-g", "x.ga"], "No input file(s)!"),
            (["in.m2v"], "Missing an input file for Syntax 1."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(e2e.run(args, cwd=self.dir), (255, e2e.USAGE, message + "\n"))
                # One pipe for both streams: the usage text was flushed before the message.
                self.assertEqual(e2e.run(args, cwd=self.dir, merged=True),
                                 (255, e2e.USAGE + message + "\n", ""))
        self.assertEqual(os.listdir(self.dir), [])

    def test_shell_sees_exit_status_255(self):
        proc = subprocess.run(["sh", "-c", '"$0" in.m2v 2>/dev/null >/dev/null; echo $?', e2e.TAMRIX],
                              cwd=self.dir, stdout=subprocess.PIPE)
        self.assertEqual(proc.stdout, b"255\n")

    def test_syntax_lines_of_the_usage_text_do_what_it_says(self):
        # What a user copies from the usage text: each syntax line, with the
        # files under the names it gives, and without its optional parts.
        _, usage, _ = e2e.run([])
        syntax = {}
        for line in usage.splitlines():
            words = line.split()
            if words[:1] == ["Syntax"]:
                syntax[words[1]] = words[3:]  # the words behind "TAMRIX"
        self.put("infile1.ga", TINY_ANALYSIS)
        self.put("infile2.m2v", TINY_STREAM)
        self.put("infile3.bin", TINY_CAPTIONS)
        self.put("infile.m2v", TINY_OUTPUT)
        insert = syntax["1:"]
        for args, written in ((insert, "outfile.m2v"),
                              (insert[2:], "outfile.m2v"),   # -g infile1.ga (OPTIONAL)
                              (insert[:-1], "infile2_CC.m2v")):  # outfile (OPTIONAL): infile2 plus _CC
            with self.subTest(args=args):
                self.assertEqual(e2e.run(args, cwd=self.dir)[0], 0)
                self.assertEqual(e2e.read(self.path(written)), TINY_OUTPUT)
                os.remove(self.path(written))
        self.assertEqual(e2e.run(syntax["2:"], cwd=self.dir), (0, "Analyzing MPEG file for CC GOP pattern\n", ""))
        self.assertEqual(e2e.read(self.path("outfile.ga")), TINY_ANALYSIS)

    def test_no_caption_input_is_reported_without_usage(self):
        self.assertEqual(e2e.run(["in.m2v", "cap.BIN"], cwd=self.dir),
                         (255, "", "No BIN caption input file!\n"))


class TinyStreams(e2e.TempDirTest):
    def setUp(self):
        super().setUp()
        self.put("in.m2v", TINY_STREAM)
        self.put("cap.bin", TINY_CAPTIONS)

    def test_syntax_1_writes_the_default_output_with_progress_lines(self):
        for args in (["in.m2v", "cap.bin"], ["cap.bin", "in.m2v"]):
            with self.subTest(args=args):
                self.assertEqual(e2e.run(args, cwd=self.dir), (0, FIRST_PASS_LINES, ""))
                self.assertEqual(e2e.read(self.path("in_CC.m2v")), TINY_OUTPUT)

    def test_syntax_2_then_insertion_from_the_analysis_reproduces_the_output(self):
        self.put("cc.m2v", TINY_OUTPUT)
        self.assertEqual(e2e.run(["-a", "cc.ga", "cc.m2v"], cwd=self.dir),
                         (0, "Analyzing MPEG file for CC GOP pattern\n", ""))
        self.assertEqual(e2e.read(self.path("cc.ga")), TINY_ANALYSIS)
        self.assertEqual(e2e.run(["-g", "cc.ga", "in.m2v", "cap.bin", "again.m2v"], cwd=self.dir),
                         (0, "Analyzing cc.ga.\nMuxing...\n", ""))
        self.assertEqual(e2e.read(self.path("again.m2v")), TINY_OUTPUT)

    def test_missing_analysis_file_falls_back_to_counting_frames(self):
        rc, out, err = e2e.run(["-g", "none.ga", "in.m2v", "cap.bin", "out.m2v"], cwd=self.dir)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, "Analyzing none.ga.\nUnable to open none.ga for input\n"
                              "Unable to get CC GOP analysis from none.ga.\n"
                              "Resorting to frame GOP analysis\n" + FIRST_PASS_LINES)
        self.assertEqual(e2e.read(self.path("out.m2v")), TINY_OUTPUT)


class FailedRuns(e2e.TempDirTest):
    """Runs that cannot do their job end with exit status 1 and leave the
    output name as it was, with no temporary file beside it."""

    def setUp(self):
        super().setUp()
        self.put("in.m2v", TINY_STREAM)
        self.put("cap.bin", TINY_CAPTIONS)
        self.put("empty.m2v", b"")
        self.put("userdata.m2v", TINY_STREAM[:8] + bytes([0, 0, 1, 0xB2, 7, 7]) + TINY_STREAM[8:])
        os.mkdir(self.path("folder.bin"))

    def test_each_failure_prints_its_message_and_keeps_the_output(self):
        first = "First pass: Count frames in each GOP...\n"
        cases = [
            (["missing.m2v", "cap.bin", "out.m2v"], first + "Unable to open file missing.m2v for reading.\n"),
            (["empty.m2v", "cap.bin", "out.m2v"], first + "Unable to read from file empty.m2v.\n"),
            (["in.m2v", "nocap.bin", "out.m2v"], FIRST_PASS_LINES + "Unable to open nocap.bin for input\n"),
            (["in.m2v", "folder.bin", "out.m2v"], FIRST_PASS_LINES + "Unable to open folder.bin for input\n"),
            (["userdata.m2v", "cap.bin", "out.m2v"],
             first + "Please remove all user data from input MPEG before running\n"),
            (["-g", "none.ga", "missing.m2v", "cap.bin", "out.m2v"],
             "Analyzing none.ga.\nUnable to open none.ga for input\n"
             "Unable to get CC GOP analysis from none.ga.\nResorting to frame GOP analysis\n"
             + first + "Unable to open file missing.m2v for reading.\n"),
        ]
        for old in (None, b"old output"):
            for args, expected in cases:
                with self.subTest(args=args, existing_output=old is not None):
                    out = self.path("out.m2v")
                    if old is None:
                        if os.path.exists(out):
                            os.unlink(out)
                    else:
                        e2e.write(out, old)
                        inode = os.stat(out).st_ino
                    self.assertEqual(e2e.run(args, cwd=self.dir), (1, expected, ""))
                    if old is None:
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assertEqual(e2e.read(out), old)
                        self.assertEqual(os.stat(out).st_ino, inode)
                    self.assertEqual(e2e.temp_files(self.dir), [])

    def test_writing_to_a_full_device_fails(self):
        self.assertEqual(e2e.run(["in.m2v", "cap.bin", "/dev/full"], cwd=self.dir),
                         (1, FIRST_PASS_LINES + "Error writing to output file.", ""))
        self.put("cc.m2v", TINY_OUTPUT)
        self.assertEqual(e2e.run(["-a", "/dev/full", "cc.m2v"], cwd=self.dir),
                         (1, "Analyzing MPEG file for CC GOP pattern\nError writing to output file.", ""))

    def test_missing_video_in_syntax_2_creates_no_analysis_file(self):
        self.assertEqual(e2e.run(["-a", "x.ga", "missing.m2v"], cwd=self.dir),
                         (1, "Analyzing MPEG file for CC GOP pattern\n"
                             "Unable to open file missing.m2v for reading.\n", ""))
        self.assertFalse(os.path.exists(self.path("x.ga")))


class LongNames(e2e.TempDirTest):
    """Names longer than 255 characters (each folder component shorter) are
    opened as given and quoted whole."""

    def setUp(self):
        super().setUp()
        self.folder = "f" * 200
        os.mkdir(self.path(self.folder))
        self.video = self.folder + "/" + "v" * 200 + ".m2v"
        self.captions = self.folder + "/" + "c" * 200 + ".bin"
        self.assertGreater(len(self.video), 255)
        self.put(self.video, TINY_STREAM)
        self.put(self.captions, TINY_CAPTIONS)

    def test_long_names_are_used_whole(self):
        self.assertEqual(e2e.run([self.video, self.captions], cwd=self.dir), (0, FIRST_PASS_LINES, ""))
        default_output = self.video[:-len(".m2v")] + "_CC.m2v"
        self.assertEqual(e2e.read(self.path(default_output)), TINY_OUTPUT)
        analysis = self.folder + "/" + "a" * 240 + ".ga"
        self.assertEqual(e2e.run(["-a", analysis, default_output], cwd=self.dir)[0], 0)
        self.assertEqual(e2e.read(self.path(analysis)), TINY_ANALYSIS)

    def test_long_names_are_quoted_whole_in_messages(self):
        missing = self.folder + "/" + "m" * 250 + ".m2v"
        rc, out, _ = e2e.run([missing, self.captions], cwd=self.dir)
        self.assertEqual(rc, 1)
        self.assertIn("Unable to open file " + missing + " for reading.\n", out)
        missing_captions = self.folder + "/" + "n" * 250 + ".bin"
        rc, out, _ = e2e.run([self.video, missing_captions, "out.m2v"], cwd=self.dir)
        self.assertEqual(rc, 1)
        self.assertIn("Unable to open " + missing_captions + " for input\n", out)
        missing_analysis = self.folder + "/" + "g" * 250 + ".ga"
        rc, out, _ = e2e.run(["-g", missing_analysis, self.video, self.captions, "out.m2v"], cwd=self.dir)
        self.assertEqual(rc, 0)
        self.assertIn("Unable to open " + missing_analysis + " for input\n", out)


class OutputThatIsAnInput(e2e.TempDirTest):
    """Any spelling of an input as the output (or analysis) name is refused
    before anything is opened; the input stays as it was."""

    def setUp(self):
        super().setUp()
        self.put("in.m2v", TINY_STREAM)
        self.put("cap.bin", TINY_CAPTIONS)
        self.put("cc.m2v", TINY_OUTPUT)
        self.put("cc.ga", TINY_ANALYSIS)
        os.mkdir(self.path("sub"))
        os.link(self.path("in.m2v"), self.path("hardlink.m2v"))
        os.link(self.path("cc.m2v"), self.path("cc-hardlink.m2v"))
        os.symlink("in.m2v", self.path("symlink.m2v"))

    def test_refused_with_exit_255(self):
        cases = [
            ["in.m2v", "cap.bin", "./in.m2v"],
            ["in.m2v", "cap.bin", "sub/../in.m2v"],
            ["in.m2v", "cap.bin", self.path("in.m2v")],
            ["in.m2v", "cap.bin", "hardlink.m2v"],
            ["in.m2v", "cap.bin", "symlink.m2v"],
            ["in.m2v", "cap.bin", "./cap.bin"],
            ["-g", "cc.ga", "in.m2v", "cap.bin", "sub/../cc.ga"],
            ["-a", "./cc.m2v", "cc.m2v"],
            ["-a", "sub/../cc.m2v", "cc.m2v"],
            ["-a", "cc-hardlink.m2v", "cc.m2v"],
        ]
        before = {name: e2e.read(self.path(name)) for name in ("in.m2v", "cap.bin", "cc.m2v", "cc.ga")}
        for args in cases:
            with self.subTest(args=args):
                self.assertEqual(e2e.run(args, cwd=self.dir),
                                 (255, "", "Output file is one of the input files!\n"))
                for name, data in before.items():
                    self.assertEqual(e2e.read(self.path(name)), data)
                self.assertEqual(e2e.temp_files(self.dir), [])


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg and ffprobe")
class FFmpegStreams(e2e.TempDirTest):
    def test_records_follow_the_gop_sizes_ffprobe_reports(self):
        for codec, size, rate, gop in (("mpeg2video", "352x240", "30000/1001", 15),
                                       ("mpeg1video", "352x240", "30000/1001", 18),
                                       ("mpeg2video", "352x288", "25", 12)):
            with self.subTest(codec=codec, size=size):
                video = e2e.ffmpeg_stream(self.path("in.m2v"), codec=codec, size=size, rate=rate,
                                          seconds=2, gop=gop)
                sizes = e2e.ffprobe_gop_sizes(video)
                self.put("cap.bin", os.urandom(4 + 2 * sum(sizes)))
                self.assertEqual(e2e.run(["in.m2v", "cap.bin", "cc.m2v"], cwd=self.dir),
                                 (0, FIRST_PASS_LINES, ""))
                self.assertEqual(e2e.ffmpeg_decode_errors(self.path("cc.m2v")), "")
                self.assertEqual(e2e.run(["-a", "cc.ga", "cc.m2v"], cwd=self.dir)[0], 0)
                lines = [len(sizes) - 1] + [0x80 + 2 * n for n in sizes]
                self.assertEqual(e2e.read(self.path("cc.ga")),
                                 "".join("%d\n" % v for v in lines).encode())
                self.assertEqual(e2e.run(["-g", "cc.ga", "in.m2v", "cap.bin", "again.m2v"],
                                         cwd=self.dir), (0, "Analyzing cc.ga.\nMuxing...\n", ""))
                self.assertEqual(e2e.read(self.path("again.m2v")), e2e.read(self.path("cc.m2v")))

    def test_gop_of_more_than_63_pictures_gets_a_63_pair_record_and_a_warning(self):
        e2e.ffmpeg_stream(self.path("in.m2v"), seconds=4, gop=100, bframes=0)
        sizes = e2e.ffprobe_gop_sizes(self.path("in.m2v"))
        self.assertGreaterEqual(sizes[0], 64)
        self.put("cap.bin", bytes(4) + bytes(range(256)) * 4)
        rc, out, _ = e2e.run(["in.m2v", "cap.bin", "cc.m2v"], cwd=self.dir)
        self.assertEqual(rc, 0)
        warnings = ["Warning: GOP %d has %d frames; its record holds 63 caption pairs.\n" % (i, n)
                    for i, n in enumerate(sizes) if n >= 64]
        self.assertEqual(out, FIRST_PASS_LINES + "".join(warnings))
        self.assertEqual(e2e.ffmpeg_decode_errors(self.path("cc.m2v")), "")


if __name__ == "__main__":
    e2e.main()
