"""Shared pieces of the end-to-end tests: running the built tamrix, making
streams (by hand and with FFmpeg) and looking at folders after a run.

Every test script takes the path of the tamrix binary as its first argument
(ctest passes it); the rest goes to unittest."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TAMRIX = None

# Sizes of the tool's buffers, so that tests can cross them on purpose.
CHUNK_SIZE = 1 << 20
BLOCK_SIZE = 1 << 15

USAGE = (
    "\n"
    "TAMRIX Version 1.0\n"
    "  Inserts closed captions in raw format into an MPEG file\n"
    "    (Video Elementary Stream, not Program Stream).\n"
    "\n"
    "  Syntax 1: TAMRIX -g infile1.ga infile2.m2v infile3.bin outfile.m2v\n"
    "    -g infile1.ga (OPTIONAL): get CC GOP analysis from infile1.ga\n"
    "         (DEFAULT is to use the frame GOP structure of infile2.m2v)\n"
    "    infile2.???: MPEG 1 or 2 video file to process (any of various extensions)\n"
    "    infile3.bin: Closed Caption file to process, in raw broadcast format\n"
    "    outfile.??? (OPTIONAL): name of MPEG file to output\n"
    "         (DEFAULT: base name of infile2 plus _CC and same extension)\n"
    "\n"
    "  Syntax 2: TAMRIX -a outfile.ga infile.m2v\n"
    "    -a outfile.ga: output CC GOP structure to outfile.ga\n"
    "    infile.m2v: MPEG 1 or 2 video file with closed captions to analyze\n"
    "\n"
)

FIRST_PASS_LINES = "First pass: Count frames in each GOP...\nSecond pass: Muxing...\n"

# A GOP of one picture: GOP start code and four header bytes, then a picture
# start code and four payload bytes. With the caption pair 94 20 its output
# has the record 00 00 01 B2 43 43 01 F8 82 FF 94 20 FE 80 80 ahead of the
# picture, and one zero byte behind the last word (no start code).
TINY_STREAM = bytes([0, 0, 1, 0xB8, 1, 2, 3, 4, 0, 0, 1, 0, 9, 9, 9, 9])
TINY_CAPTIONS = bytes([0, 0, 0, 0, 0x94, 0x20])
TINY_RECORD = bytes([0, 0, 1, 0xB2, 0x43, 0x43, 1, 0xF8, 0x82, 0xFF, 0x94, 0x20, 0xFE, 0x80, 0x80])
TINY_OUTPUT = TINY_STREAM[:8] + TINY_RECORD + TINY_STREAM[8:] + b"\0"
TINY_ANALYSIS = b"0\n130\n"


def main():
    global TAMRIX
    if len(sys.argv) < 2:
        sys.exit("usage: %s PATH_OF_TAMRIX [unittest arguments]" % sys.argv[0])
    TAMRIX = os.path.abspath(sys.argv[1])
    run_tests(sys.argv[2:])


# ctest's code for a test that could not run (SKIP_RETURN_CODE).
SKIPPED = 77


def run_tests(arguments):
    """Runs the script's tests; exits 0 when they pass, 1 when one fails, and
    SKIPPED when every test was skipped (no FFmpeg here), so that ctest
    reports the script as skipped, not passed."""
    result = unittest.main(argv=[sys.argv[0]] + arguments, verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.testsRun > 0 and len(result.skipped) == result.testsRun else 0)


def run(args, cwd=None, stdin=None, merged=False, timeout=600, preexec=None):
    """Runs tamrix with `args`. Returns (exit status as a shell sees it,
    stdout text, stderr text); with merged=True both streams go to one pipe
    and the text comes back as stdout, in the order written."""
    proc = subprocess.run(
        [TAMRIX] + list(args),
        cwd=cwd,
        stdin=stdin if stdin is not None else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT if merged else subprocess.PIPE,
        timeout=timeout,
        preexec_fn=preexec,
    )
    err = "" if merged else proc.stderr.decode("latin-1")
    return proc.returncode, proc.stdout.decode("latin-1"), err


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def temp_files(folder):
    """The temporary outputs left in `folder`."""
    return glob.glob(os.path.join(glob.escape(folder), ".tamrix-*"))


def have_ffmpeg():
    return shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None


def ffmpeg_stream(path, codec="mpeg2video", size="352x240", rate="30000/1001", seconds=1,
                  gop=15, bframes=2, noise=False):
    """Makes a video elementary stream with FFmpeg's test source. With
    noise=True the pictures are noisy and the stream is several MiB a second,
    so that it spans several input chunks."""
    fmt = "mpeg1video" if codec == "mpeg1video" else "mpeg2video"
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi",
           "-i", "testsrc=size=%s:rate=%s" % (size, rate), "-t", str(seconds)]
    if noise:
        cmd += ["-vf", "noise=alls=30:allf=t", "-q:v", "2"]
    cmd += ["-c:v", codec, "-g", str(gop), "-bf", str(bframes), "-f", fmt, path]
    subprocess.run(cmd, check=True)
    return path


def ffprobe_gop_sizes(path):
    """Picture counts of the GOPs of `path` in stream order, from FFprobe's
    packet key flags (every GOP of the test streams starts with an I picture,
    and packets come in decoding order, which is the stream's)."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags",
         "-of", "csv=p=0", path], check=True, stdout=subprocess.PIPE).stdout.decode()
    sizes = []
    for flags in out.split():
        if flags.startswith("K"):
            sizes.append(0)
        sizes[-1] += 1
    return sizes


def ffmpeg_decode_errors(path):
    """What FFmpeg reports when decoding `path` (empty when it decodes cleanly)."""
    proc = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    text = proc.stderr.decode("latin-1")
    if proc.returncode != 0 and not text:
        text = "exit status %d" % proc.returncode
    return text


class TempDirTest(unittest.TestCase):
    """A test with its own scratch folder, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tamrix-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def put(self, name, data):
        write(self.path(name), data)
        return self.path(name)


# ---- caption records ----------------------------------------------------------

RECORD_HEAD = bytes([0, 0, 1, 0xB2, 0x43, 0x43, 0x01, 0xF8])


def record_length(attribute):
    """Bytes of a record with this attribute byte: the 9-byte head and one
    3-byte element per step and pair (a cut last step has one element)."""
    pairs = (attribute >> 1) & 0x3F
    return 9 + 3 * (2 * pairs + (attribute & 1))


def split_records(output):
    """Takes the caption records out of a tamrix output. Returns (the output
    without them, their attribute bytes, the caption pairs of their data
    elements in order). Filler elements must carry the null pair."""
    rest = bytearray()
    attributes = []
    pairs = []
    pos = 0
    while True:
        at = output.find(RECORD_HEAD, pos)
        if at < 0:
            rest += output[pos:]
            return bytes(rest), attributes, pairs
        rest += output[pos:at]
        attribute = output[at + 8]
        end = at + record_length(attribute)
        for e in range(at + 9, end, 3):
            marker, pair = output[e], output[e + 1:e + 3]
            if marker == 0xFF:
                pairs.append(bytes(pair))
            elif marker != 0xFE or pair != b"\x80\x80":
                raise AssertionError("bad element %r at %d" % (output[e:e + 3], e))
        attributes.append(attribute)
        pos = end


def caption_pairs(captions, count):
    """The `count` pairs that data elements carry from this caption file: the
    pairs behind the 4-byte header, an odd last byte with the second byte of
    the pair before it (or of the header), then the null pair."""
    pairs = []
    if len(captions) >= 4:
        body = captions[4:]
        last_second = captions[1]
        for i in range(0, len(body) - 1, 2):
            pairs.append(body[i:i + 2])
            last_second = body[i + 1]
        if len(body) % 2:
            pairs.append(bytes([body[-1], last_second]))
    pairs = pairs[:count]
    return pairs + [b"\x80\x80"] * (count - len(pairs))


def analysis_lines(text):
    """Lines as the GOP analysis reader takes them: up to and including a
    line feed, at most 255 characters each (the rest of a longer line comes
    as further lines)."""
    lines, pos = [], 0
    while pos < len(text):
        end = text.find(b"\n", pos, pos + 255)
        stop = end + 1 if end >= 0 else min(pos + 255, len(text))
        lines.append(text[pos:stop])
        pos = stop
    return lines


def analysis_value(line):
    """The number one line holds: blanks, an optional sign, digits, blanks, a
    CR before the line feed; None for anything else or beyond 32 bits."""
    line = line[:-1] if line.endswith(b"\n") else line
    line = line[:-1] if line.endswith(b"\r") else line
    text = line.strip(b" \t")
    digits = text[1:] if text[:1] in (b"+", b"-") else text
    if not digits or not digits.isdigit():
        return None
    value = -int(digits) if text[:1] == b"-" else int(digits)
    return value if -(1 << 31) <= value < (1 << 31) else None


def read_analysis(text):
    """(last GOP index, attribute table) as an insertion run reads this GOP
    analysis file; the index is None when the file has no line, and -1 when
    it is not wholly what the analysis writes (it then gives no layout)."""
    lines = analysis_lines(text)
    if not lines:
        return None, []
    last = analysis_value(lines[0])
    if last is None or last < -1 or len(lines) < last + 2:
        return -1, []
    table = [analysis_value(line) for line in lines[1:last + 2]]
    if any(v is None or not 0 <= v <= 255 for v in table):
        return -1, []
    return last, table