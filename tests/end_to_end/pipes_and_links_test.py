"""Syntax 1 with a video from a FIFO or a pipe and an output that is a
symbolic link: the shapes in which the picture count must run before the
mux, not beside it (only a regular video with an output under a temporary
name lets the two overlap). Each run that works must write the bytes of a
run between regular files, through the link, which stays a link; each run
that fails must leave every target as it was and no temporary file."""

import itertools
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import e2e_support as e2e
from e2e_support import FIRST_PASS_LINES

OLD = b"what the target held before the run\n"
COUNT_LINE = "First pass: Count frames in each GOP...\n"
REFUSAL = "Please remove all user data from input MPEG before running\n"
PIPE_READ_UP = FIRST_PASS_LINES + "Unable to read from file /dev/stdin.\n"
USER_DATA = b"\0\0\1\xb2late user data"
# Pieces of a prime size, so that every chunk comes in short reads.
PIECE = 65521


class FifoServer:
    """Serves `data` whole to each opening of the FIFO `path` by the process
    `pid`, one opening at a time, as a producer that makes the stream anew
    for every reader. The next copy goes out only once the process no longer
    holds the FIFO: a reader still open when the writer comes back would
    read the next copy as the rest of its own."""

    def __init__(self, path, data, pid):
        self.path, self.data, self.pid = path, data, pid
        fifo = os.stat(path)
        self.fifo_id = (fifo.st_dev, fifo.st_ino)
        self.openings = 0
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _held(self):
        folder = "/proc/%d/fd" % self.pid
        try:
            names = os.listdir(folder)
        except OSError:  # the process has ended
            return False
        for name in names:
            try:
                st = os.stat(os.path.join(folder, name))
            except OSError:
                continue
            if (st.st_dev, st.st_ino) == self.fifo_id:
                return True
        return False

    def _serve(self):
        while not self.stopping:
            fd = os.open(self.path, os.O_WRONLY)  # waits for a reader
            if self.stopping:
                os.close(fd)
                return
            self.openings += 1
            try:
                for i in range(0, len(self.data), PIECE):
                    piece = memoryview(self.data)[i:i + PIECE]
                    while piece:
                        piece = piece[os.write(fd, piece):]
            except BrokenPipeError:  # the reader stopped early
                pass
            finally:
                os.close(fd)
            while self._held() and not self.stopping:
                time.sleep(0.002)

    def stop(self):
        self.stopping = True
        while self.thread.is_alive():
            # A reader of our own lets a writer waiting in open() through.
            try:
                os.close(os.open(self.path, os.O_RDONLY | os.O_NONBLOCK))
            except OSError:
                pass
            self.thread.join(0.05)


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class PipesAndLinks(e2e.TempDirTest):
    @classmethod
    def setUpClass(cls):
        cls.stream_dir = tempfile.mkdtemp(prefix="tamrix-e2e-stream-")
        cls.addClassCleanup(shutil.rmtree, cls.stream_dir, True)
        def here(name):
            return os.path.join(cls.stream_dir, name)
        cls.data = e2e.read(e2e.ffmpeg_stream(here("in.m2v"), noise=True))
        assert len(cls.data) > 2 * e2e.CHUNK_SIZE, len(cls.data)
        # User data ahead of the last GOP, chunks past where the mux starts
        # writing: the count refuses it only after the mux, were it running
        # beside it, would have put bytes in the output.
        last_gop = cls.data.rfind(b"\0\0\1\xb8")
        cls.with_user_data = cls.data[:last_gop] + USER_DATA + cls.data[last_gop:]
        cls.captions = bytes(4) + os.urandom(4096)
        e2e.write(here("cap.bin"), cls.captions)
        # What a run between regular files gives, and its GOP analysis.
        assert e2e.run(["in.m2v", "cap.bin", "ref.m2v"], cwd=cls.stream_dir) == (0, FIRST_PASS_LINES, "")
        assert e2e.run(["-a", "ref.ga", "ref.m2v"], cwd=cls.stream_dir)[0] == 0
        cls.reference = e2e.read(here("ref.m2v"))
        cls.analysis = e2e.read(here("ref.ga"))

    def start_case(self, output):
        """A fresh folder with the captions, the GOP analysis and out.m2v
        made as `output` (a link into targets/, a regular file, or no file);
        returns the file that must end up with the output, or keep OLD."""
        self.folder = tempfile.mkdtemp(dir=self.dir)
        os.mkdir(self.at("targets"))
        e2e.write(self.at("cap.bin"), self.captions)
        e2e.write(self.at("ref.ga"), self.analysis)
        if output == "missing":
            return self.at("out.m2v")
        target = self.at("targets", "real.m2v") if output == "link" else self.at("out.m2v")
        e2e.write(target, OLD)
        if output == "link":
            os.symlink(os.path.join("targets", "real.m2v"), self.at("out.m2v"))
        return target

    def at(self, *names):
        return os.path.join(self.folder, *names)

    def run_with(self, video, stream, args):
        """Runs tamrix in the case's folder with `stream` as the video named
        VIDEO in `args`: a regular file, a FIFO served anew at each opening,
        or a pipe on standard input. Returns (status, stdout, stderr)."""
        name = {"file": "video.m2v", "fifo": "video.fifo", "pipe": "/dev/stdin"}[video]
        if video == "file":
            e2e.write(self.at(name), stream)
        elif video == "fifo":
            os.mkfifo(self.at(name))
        args = [name if a == "VIDEO" else a for a in args]
        proc = subprocess.Popen([e2e.TAMRIX] + args, cwd=self.folder,
                                stdin=subprocess.PIPE if video == "pipe" else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        server = FifoServer(self.at(name), stream, proc.pid) if video == "fifo" else None
        try:
            out, err = proc.communicate(stream if video == "pipe" else None, timeout=120)
        finally:
            proc.kill()
            proc.wait()
            if server is not None:
                server.stop()
        return proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def assert_outputs_left(self, output, target, content):
        """out.m2v is still what it was made as, `target` holds `content`
        (None: does not exist), and no temporary file is left anywhere."""
        if output == "link":
            self.assertEqual(os.readlink(self.at("out.m2v")), os.path.join("targets", "real.m2v"))
        if content is None:
            self.assertFalse(os.path.lexists(target))
        else:
            self.assertTrue(e2e.read(target) == content, "%s holds other bytes" % target)
        self.assertEqual(e2e.temp_files(self.folder) + e2e.temp_files(self.at("targets")), [])

    # ---- runs that work ---------------------------------------------------------

    # A pipe on standard input is read once, so without -g its runs fail
    # (below); with -g, output_files_test reads a video from one.
    WORKING = [("fifo", "link"), ("file", "link"), ("fifo", "file"), ("fifo", "missing")]

    def test_video_from_a_fifo_or_output_through_a_link_gives_the_output_of_regular_files(self):
        for video, output in self.WORKING:
            with self.subTest(video=video, output=output):
                target = self.start_case(output)
                self.assertEqual(self.run_with(video, self.data, ["VIDEO", "cap.bin", "out.m2v"]),
                                 (0, FIRST_PASS_LINES, ""))
                self.assert_outputs_left(output, target, self.reference)

    # ---- runs that fail -----------------------------------------------------------

    # (video, output, what fails, stdout). A pipe is read up by the count, so
    # without -g the mux finds it empty, before it opens the captions or the
    # output. With -g there is no count, and the mux refuses the user data.
    FAILURES = [
        (video, output, failure, {
            "missing captions": PIPE_READ_UP if video == "pipe"
            else FIRST_PASS_LINES + "Unable to open missing.bin for input\n",
            "user data": COUNT_LINE + REFUSAL,
            "user data, -g": "Analyzing ref.ga.\nMuxing...\n" + REFUSAL,
        }[failure])
        for video, output, failure in itertools.product(
            ("file", "fifo", "pipe"), ("link", "file", "missing"),
            ("missing captions", "user data", "user data, -g"))
    ] + [("pipe", output, "pipe read once", PIPE_READ_UP) for output in ("link", "file", "missing")]

    ARGS = {
        "missing captions": ["VIDEO", "missing.bin", "out.m2v"],
        "user data": ["VIDEO", "cap.bin", "out.m2v"],
        "user data, -g": ["-g", "ref.ga", "VIDEO", "cap.bin", "out.m2v"],
        "pipe read once": ["VIDEO", "cap.bin", "out.m2v"],
    }

    def run_failing(self, video, output, failure, text):
        target = self.start_case(output)
        stream = self.with_user_data if failure.startswith("user data") else self.data
        self.assertEqual(self.run_with(video, stream, self.ARGS[failure]), (1, text, ""))
        return target

    def test_failed_run_leaves_every_target_as_it_was_and_no_temporary_file(self):
        for video, output, failure, text in self.FAILURES:
            with self.subTest(video=video, output=output, failure=failure):
                target = self.run_failing(video, output, failure, text)
                left = None if output == "missing" else OLD
                self.assert_outputs_left(output, target, left)


if __name__ == "__main__":
    e2e.main()
