"""A soak over real FFmpeg streams (MPEG-2 NTSC with B-frames, MPEG-2 PAL,
MPEG-1): runs with random caption files and random GOP analysis files
(random attribute bytes, line counts and first lines). Each output must
decode in FFmpeg without an error, hold the input whole around its records,
carry the records the analysis file (or the picture counts) call for, and
draw its caption pairs in order.

TAMRIX_SOAK_RUNS and TAMRIX_SOAK_SEED in the environment change the number
of runs and the seed."""

import concurrent.futures
import os
import random
import shutil
import tempfile
import unittest

import e2e_support as e2e

RUNS = int(os.environ.get("TAMRIX_SOAK_RUNS", "200"))
SEED = int(os.environ.get("TAMRIX_SOAK_SEED", "20261222"))
WORKERS = 4

STREAMS = [  # name, codec, size, rate, GOP length
    ("ntsc.m2v", "mpeg2video", "352x240", "30000/1001", 15),
    ("pal.m2v", "mpeg2video", "352x288", "25", 12),
    ("mpeg1.m1v", "mpeg1video", "352x240", "30000/1001", 18),
]


def random_analysis(rng, gops):
    """A GOP analysis file: mostly well-formed lines with random attribute
    bytes and a random number of them; in some files odd spellings, some
    accepted (blanks, a plus sign, a CR), some not (so the run counts frames)."""
    first = rng.choice([gops - 1, gops - 1, rng.randint(-3, gops + 4), -1, 2147483647])
    entries = [rng.randrange(256) for _ in range(rng.randint(0, gops + 4))]
    odd = rng.random() < 0.3
    spelled = []
    for value in entries:
        form = rng.random() if odd else 0
        if form < 0.8:
            spelled.append(b"%d" % value)
        elif form < 0.85:
            spelled.append(b"  +%d" % value)
        elif form < 0.9:
            spelled.append(b"%d" % (value - 256 * rng.randint(-3, 3)))  # same low 8 bits
        elif form < 0.95:
            spelled.append(b"%dgarbage" % value)
        else:
            spelled.append(b"%d\r" % value)
    text = b"\n".join([b"%d" % first] + spelled)
    return text + (b"\n" if rng.random() < 0.9 else b"")


def expected_attributes(analysis, sizes):
    last, table = (None, []) if analysis is None else e2e.read_analysis(analysis)
    if last is None or last == -1:
        return [0x80 + 2 * min(n, 63) for n in sizes]
    entries = [table[i] if i < len(table) else 0 for i in range(len(sizes))]
    return [a for a in entries if (a >> 1) & 0x3F]


def data_pairs_of(attributes):
    return sum(((a >> 1) & 0x3F) + ((a & 1) if a & 0x80 else 0) for a in attributes)


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class Soak(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamrix-soak-")
        cls.streams = []
        for name, codec, size, rate, gop in STREAMS:
            path = e2e.ffmpeg_stream(os.path.join(cls.dir, name), codec=codec, size=size, rate=rate,
                                     seconds=2, gop=gop, bframes=2)
            data = e2e.read(path)
            # A stream that ends in no start code comes out with up to four
            # zero bytes behind it (the end-of-input rule); take them from a
            # run that writes no record at all (every GOP's entry 0).
            sizes = e2e.ffprobe_gop_sizes(path)
            e2e.write(path + ".ga", b"%d\n" % (len(sizes) - 1) + b"0\n" * len(sizes))
            e2e.write(path + ".bin", b"")
            e2e.run(["-g", path + ".ga", path, path + ".bin", path + ".out"], cwd=cls.dir)
            plain = e2e.read(path + ".out")
            assert plain.startswith(data) and plain[len(data):] == bytes(len(plain) - len(data)) \
                and len(plain) - len(data) <= 4, name
            cls.streams.append((path, plain, sizes))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, True)

    def one_run(self, index):
        rng = random.Random(SEED * 1000 + index)
        video, plain, sizes = self.streams[index % len(self.streams)]
        work = os.path.join(self.dir, "run%d" % index)
        os.mkdir(work)
        captions = rng.randbytes(rng.choice([0, 3, 4, 5, rng.randint(4, 4 * sum(sizes) + 9)]))
        e2e.write(os.path.join(work, "cap.bin"), captions)
        analysis = random_analysis(rng, len(sizes)) if rng.random() < 0.75 else None
        args = [video, "cap.bin", "out" + os.path.splitext(video)[1]]
        if analysis is not None:
            e2e.write(os.path.join(work, "in.ga"), analysis)
            args = ["-g", "in.ga"] + args
        what = "run %d: %s, %d caption bytes, analysis %r" % (
            index, os.path.basename(video), len(captions),
            None if analysis is None else analysis[:120])
        rc, out, err = e2e.run(args, cwd=work, timeout=60)
        if (rc, err) != (0, ""):
            return what + ": exit %d, %r" % (rc, err)
        output_path = os.path.join(work, args[-1])
        output = e2e.read(output_path)
        try:
            rest, attributes, pairs = e2e.split_records(output)
        except AssertionError as error:
            return what + ": " + str(error)
        expected = expected_attributes(analysis, sizes)
        if rest != plain:
            return what + ": output minus records differs from the input"
        if attributes != expected:
            return what + ": records %r, expected %r" % (attributes, expected)
        if pairs != e2e.caption_pairs(captions, data_pairs_of(expected)):
            return what + ": caption pairs out of order"
        errors = e2e.ffmpeg_decode_errors(output_path)
        if errors:
            return what + ": ffmpeg: " + errors[:300]
        shutil.rmtree(work)
        return None

    def test_random_captions_and_analysis_files(self):
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            failures = [f for f in pool.map(self.one_run, range(RUNS)) if f]
        self.assertEqual(failures, [], "\n".join(failures[:10]))


if __name__ == "__main__":
    e2e.main()
