"""Wrong inputs as users give them, and their near misses, through the built
binary: names swapped, a VOB or a transport stream given as the video, an
already captioned stream with -g, a GOP analysis file of garbage, a stream
that has no GOP header. Each case checks the exit status, standard output
and every file in the folder afterwards against what it was before."""

import os
import shutil
import subprocess
import tempfile
import unittest

import e2e_support as e2e

FILES = {}  # name -> bytes, made once


def setUpModule():
    if not e2e.have_ffmpeg():
        return
    work = tempfile.mkdtemp(prefix="tamrix-e2e-wrong-")
    try:
        video = e2e.ffmpeg_stream(os.path.join(work, "clip.m2v"), seconds=1, gop=15)
        FILES["clip.m2v"] = e2e.read(video)
        sizes = e2e.ffprobe_gop_sizes(video)
        FILES["layout.ga"] = b"%d\n" % (len(sizes) - 1) + b"".join(b"%d\n" % (0x80 + 2 * n) for n in sizes)
        FILES["cap.bin"] = bytes(4) + bytes(range(32, 96)) * 8
        e2e.write(os.path.join(work, "cap.bin"), FILES["cap.bin"])
        e2e.run([video, "cap.bin", "captioned.m2v"], cwd=work)
        FILES["captioned.m2v"] = e2e.read(os.path.join(work, "captioned.m2v"))
        for name, fmt in (("clip.vob", "vob"), ("clip.ts", "mpegts")):
            subprocess.run(["ffmpeg", "-v", "error", "-fflags", "+genpts", "-r", "30000/1001", "-i", video,
                            "-c", "copy", "-f", fmt, os.path.join(work, name)], check=True)
            FILES[name] = e2e.read(os.path.join(work, name))
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                        "-t", "1", "-c:v", "libx264", "-f", "h264", os.path.join(work, "clip.h264")], check=True)
        FILES["clip.h264"] = e2e.read(os.path.join(work, "clip.h264"))
    finally:
        shutil.rmtree(work, True)
    # An MPEG-2 stream whose GOP headers (start code and 4 bytes) are cut out.
    clip, out, i = FILES["clip.m2v"], bytearray(), 0
    while True:
        j = clip.find(b"\x00\x00\x01\xb8", i)
        if j < 0:
            out += clip[i:]
            break
        out += clip[i:j]
        i = j + 8
    FILES["nogop.m2v"] = bytes(out)


FIRST_PASS = "First pass: Count frames in each GOP...\n"
SECOND_PASS = "Second pass: Muxing...\n"
FALLBACK = "Unable to get CC GOP analysis from %s.\nResorting to frame GOP analysis\n"


def not_elementary(name, kind):
    return ("Input file %s is an MPEG %s stream, not a video elementary stream.\n"
            "Extract the video first, e.g.: ffmpeg -i %s -map 0:v:0 -c copy -f mpeg2video VIDEO.m2v\n"
            % (name, kind, name))


def no_gop(name):
    return "Warning: no GOP header in %s, so no caption was inserted.\n" % name


USER_DATA = "Please remove all user data from input MPEG before running\n"

# (what, files {name: content name, bytes or a maker}, arguments, exit status,
#  stdout, {file: expected content name, bytes, or a check} for files made or
#  changed)
CASES = [
    ("names swapped with -a: the video is not overwritten",
     {"cc.m2v": "captioned.m2v", "layout.ga": "layout.ga"}, ["-a", "cc.m2v", "layout.ga"], 1,
     "Analyzing MPEG file for CC GOP pattern\n"
     "Refusing to overwrite cc.m2v: it is not a GOP analysis file.\n", {}),
    ("an existing analysis file is replaced",
     {"cc.m2v": "captioned.m2v", "old.ga": b"2\r\n+7\r\n0\r\n9\r\n"}, ["-a", "old.ga", "cc.m2v"], 0,
     "Analyzing MPEG file for CC GOP pattern\n", {"old.ga": "layout.ga"}),
    ("an empty analysis file is replaced",
     {"cc.m2v": "captioned.m2v", "empty.ga": b""}, ["-a", "empty.ga", "cc.m2v"], 0,
     "Analyzing MPEG file for CC GOP pattern\n", {"empty.ga": "layout.ga"}),
    ("a VOB as the video",
     {"clip.vob": "clip.vob", "cap.bin": "cap.bin"}, ["clip.vob", "cap.bin"], 1,
     FIRST_PASS + not_elementary("clip.vob", "program"), {}),
    ("a transport stream as the video",
     {"clip.ts": "clip.ts", "cap.bin": "cap.bin"}, ["clip.ts", "cap.bin", "out.ts"], 1,
     FIRST_PASS + not_elementary("clip.ts", "transport"), {}),
    ("a VOB as the video with -g",
     {"clip.vob": "clip.vob", "cap.bin": "cap.bin", "layout.ga": "layout.ga"},
     ["-g", "layout.ga", "clip.vob", "cap.bin"], 1,
     "Analyzing layout.ga.\nMuxing...\n" + not_elementary("clip.vob", "program"), {}),
    ("an elementary stream whose first byte is 0x47",
     {"odd.m2v": lambda: b"\x47" + FILES["clip.m2v"], "cap.bin": "cap.bin"}, ["odd.m2v", "cap.bin"], 0,
     FIRST_PASS + SECOND_PASS, {"odd_CC.m2v": lambda data: data.startswith(b"\x47\x00\x00\x01\xb3")}),
    ("an already captioned stream with -g",
     {"cc.m2v": "captioned.m2v", "cap.bin": "cap.bin", "layout.ga": "layout.ga"},
     ["-g", "layout.ga", "cc.m2v", "cap.bin"], 1, "Analyzing layout.ga.\nMuxing...\n" + USER_DATA, {}),
    ("an already captioned stream without -g",
     {"cc.m2v": "captioned.m2v", "cap.bin": "cap.bin"}, ["cc.m2v", "cap.bin"], 1, FIRST_PASS + USER_DATA, {}),
    ("an analysis file of garbage",
     {"clip.m2v": "clip.m2v", "cap.bin": "cap.bin", "junk.ga": b"GOP layout\nfifteen\n"},
     ["-g", "junk.ga", "clip.m2v", "cap.bin"], 0,
     "Analyzing junk.ga.\n" + FALLBACK % "junk.ga" + FIRST_PASS + SECOND_PASS, {"clip_CC.m2v": "captioned.m2v"}),
    ("an analysis file with entries out of range",
     {"clip.m2v": "clip.m2v", "cap.bin": "cap.bin", "big.ga": b"1\n300\n-1\n"},
     ["-g", "big.ga", "clip.m2v", "cap.bin"], 0,
     "Analyzing big.ga.\n" + FALLBACK % "big.ga" + FIRST_PASS + SECOND_PASS, {"clip_CC.m2v": "captioned.m2v"}),
    ("an analysis file with CRLF line ends is used",
     {"clip.m2v": "clip.m2v", "cap.bin": "cap.bin"}, ["-g", "crlf.ga", "clip.m2v", "cap.bin"], 0,
     "Analyzing crlf.ga.\nMuxing...\n", {"clip_CC.m2v": "captioned.m2v"}),
    ("an H.264 stream",
     {"clip.h264": "clip.h264", "cap.bin": "cap.bin"}, ["clip.h264", "cap.bin"], 0,
     FIRST_PASS + SECOND_PASS + no_gop("clip.h264"),
     {"clip_CC.h264": lambda data: data.startswith(FILES["clip.h264"])}),
    ("a text file",
     {"notes.txt": b"Shot list for reel 2\n", "cap.bin": "cap.bin"}, ["notes.txt", "cap.bin"], 0,
     FIRST_PASS + SECOND_PASS + no_gop("notes.txt"),
     {"notes_CC.txt": lambda data: data.startswith(b"Shot list for reel 2\n")}),
    ("an MPEG-2 stream without GOP headers, with -g",
     {"nogop.m2v": "nogop.m2v", "cap.bin": "cap.bin", "layout.ga": "layout.ga"},
     ["-g", "layout.ga", "nogop.m2v", "cap.bin"], 0,
     "Analyzing layout.ga.\nMuxing...\n" + no_gop("nogop.m2v"), {"nogop_CC.m2v": "nogop.m2v"}),
]


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class WrongInputs(e2e.TempDirTest):
    def content(self, value):
        if callable(value):
            return value()
        return FILES[value] if isinstance(value, str) else value

    def snapshot(self):
        return {name: e2e.read(self.path(name)) for name in sorted(os.listdir(self.dir))}

    def test_table(self):
        for what, files, args, status, stdout, made in CASES:
            with self.subTest(what):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                for name, value in files.items():
                    self.put(name, self.content(value))
                if "crlf.ga" in args:
                    self.put("crlf.ga", FILES["layout.ga"].replace(b"\n", b"\r\n"))
                before = self.snapshot()
                rc, out, err = e2e.run(args, cwd=self.dir, timeout=60)
                self.assertEqual((rc, out, err), (status, stdout, ""))
                after = self.snapshot()
                expected_names = sorted(set(before) | set(made))
                self.assertEqual(sorted(after), expected_names, "files in the folder afterwards")
                for name in before:
                    if name not in made:
                        self.assertTrue(after[name] == before[name], "%s changed" % name)
                for name, value in made.items():
                    if callable(value):
                        self.assertTrue(value(after[name]), "%s is not as expected" % name)
                    else:
                        self.assertTrue(after[name] == self.content(value), "%s is not as expected" % name)


if __name__ == "__main__":
    e2e.main()
