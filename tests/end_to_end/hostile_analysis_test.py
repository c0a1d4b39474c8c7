"""GOP analysis files as users meet them: binary junk, lines of 100,000
characters, numbers beyond 32 bits. The run must not crash or hang, must use
little memory, and must do exactly what the reading rules say: a file that is
not wholly an analysis gives no layout, and the run counts frames instead;
otherwise each GOP's record from the entry read for it. Either way the stream
is copied whole around the records, the caption pairs are drawn in order and
the output decodes."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

import e2e_support as e2e

STREAM_DIR = None
VIDEO = None
SIZES = None


def setUpModule():
    global STREAM_DIR, VIDEO, SIZES
    if not e2e.have_ffmpeg():
        return
    STREAM_DIR = tempfile.mkdtemp(prefix="tamrix-e2e-stream-")
    VIDEO = e2e.ffmpeg_stream(os.path.join(STREAM_DIR, "in.m2v"), seconds=3, gop=9)
    SIZES = e2e.ffprobe_gop_sizes(VIDEO)


def tearDownModule():
    if STREAM_DIR:
        shutil.rmtree(STREAM_DIR, True)


def expected_attributes(analysis, sizes):
    """The attribute bytes of the records an insertion run with this GOP
    analysis file writes, GOP by GOP, and whether it fell back."""
    last, table = e2e.read_analysis(analysis)
    if last is None or last == -1:
        return [0x80 + 2 * n for n in sizes], True
    entries = [table[i] if i < len(table) else 0 for i in range(len(sizes))]
    return [a for a in entries if (a >> 1) & 0x3F], False


def data_pairs_of(attributes):
    """Caption pairs drawn by records with these attribute bytes: one per
    pair, and one more for a cut last pair whose data element comes first."""
    return sum(((a >> 1) & 0x3F) + ((a & 1) if a & 0x80 else 0) for a in attributes)


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class HostileAnalysisFiles(e2e.TempDirTest):
    def check(self, analysis):
        self.put("in.ga", analysis)
        captions = self.put("cap.bin", bytes(4) + os.urandom(2 * sum(SIZES) * 2 + 1))
        rc, out, err = e2e.run(["-g", "in.ga", VIDEO, "cap.bin", "out.m2v"], cwd=self.dir, timeout=60)
        attributes, fell_back = expected_attributes(analysis, SIZES)
        self.assertEqual((rc, err), (0, ""))
        if fell_back:
            self.assertIn("Unable to get CC GOP analysis from in.ga.\nResorting to frame GOP analysis\n", out)
        else:
            self.assertEqual(out, "Analyzing in.ga.\nMuxing...\n")
        output = e2e.read(self.path("out.m2v"))
        rest, found, pairs = e2e.split_records(output)
        self.assertEqual(rest, e2e.read(VIDEO))
        self.assertEqual(found, attributes)
        self.assertEqual(pairs, e2e.caption_pairs(e2e.read(captions), data_pairs_of(attributes)))
        self.assertEqual(e2e.ffmpeg_decode_errors(self.path("out.m2v")), "")
        return attributes

    def test_binary_junk(self):
        rng = random.Random(6)
        for seed_case in range(4):
            with self.subTest(case=seed_case):
                self.check(rng.randbytes(rng.choice([1, 255, 256, 4096, 65536])))
        self.check(b"\0" * 1000)
        self.check(bytes(b for b in random.Random(7).randbytes(5000) if b != 0x0A))  # no line end at all

    def test_junk_behind_a_valid_first_line(self):
        self.check(b"%d\n" % (len(SIZES) - 1) + random.Random(8).randbytes(4096))

    def test_line_of_100000_characters(self):
        # Cut into 255-character lines, each beyond 32 bits: no layout.
        last = len(SIZES) - 1
        counted = [0x80 + 2 * n for n in SIZES]
        self.assertEqual(self.check(b"%d\n" % last + b"7" * 100000 + b"\n"), counted)
        self.check(b"1" * 100000 + b"\n" + b"158\n" * 3)          # as the first line
        self.check(b" " * 100000 + b"%d\n" % last + b"158\n" * 3)  # white space in 255-character pieces
        self.check(b"%d\n30\n" % last + b"-" * 100000 + b"\n31\n")

    def test_numbers_out_of_range_give_no_layout(self):
        counted = [0x80 + 2 * n for n in SIZES]
        for text in (b"99999999999999999999\n158\n", b"-99999999999999999999\n158\n",
                     b"2\n4294967454\n-98\n158\n", b"-5\n158\n", b"-1\n158\n", b"0\n300\n"):
            with self.subTest(text=text):
                self.assertEqual(self.check(text), counted)

    def test_huge_first_line_allocates_nothing_ahead(self):
        gnu_time = shutil.which("time") or "/usr/bin/time"
        if not os.path.exists(gnu_time):
            self.skipTest("needs GNU time")
        self.put("in.ga", b"2147483647\n158\n")
        self.put("cap.bin", bytes(4))
        proc = subprocess.run([gnu_time, "-f", "%M", e2e.TAMRIX, "-g", "in.ga", VIDEO, "cap.bin", "o.m2v"],
                              cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 0)
        max_rss_kib = int(proc.stderr.split()[-1])
        self.assertLess(max_rss_kib, 64 * 1024)


if __name__ == "__main__":
    e2e.main()
