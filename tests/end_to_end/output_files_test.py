"""What a run does to the files around it: an existing output is replaced
whole (a new inode, its mode kept) or, on failure, not at all; a name that is
not a regular file (symbolic link, FIFO, device) is written through; an
existing output that may not be written is refused. And a video file that is
a FIFO or a pipe is read whole, across short reads and chunk boundaries."""

import os
import stat
import subprocess
import threading
import unittest

import e2e_support as e2e
from e2e_support import FIRST_PASS_LINES, TINY_CAPTIONS, TINY_OUTPUT, TINY_STREAM

NOBODY = 65534


def drain_fifo(path, sink):
    """Reads the FIFO `path` to its end into the list `sink`, in a thread."""
    def reader():
        with open(path, "rb") as f:
            sink.append(f.read())
    thread = threading.Thread(target=reader)
    thread.start()
    return thread


def feed(path_or_file, data, piece):
    """Writes `data` in pieces of `piece` bytes, so that the reader gets
    short reads; to a FIFO by name (in a thread) or to an open pipe."""
    def writer():
        f = open(path_or_file, "wb") if isinstance(path_or_file, str) else path_or_file
        with f:
            for i in range(0, len(data), piece):
                f.write(data[i:i + piece])
                f.flush()
    thread = threading.Thread(target=writer)
    thread.start()
    return thread


class ExistingOutputs(e2e.TempDirTest):
    def setUp(self):
        super().setUp()
        self.put("in.m2v", TINY_STREAM)
        self.put("cap.bin", TINY_CAPTIONS)

    def test_existing_output_is_replaced_by_a_new_file_with_its_mode(self):
        out = self.put("out.m2v", b"old output, longer than the new one" * 10)
        os.chmod(out, 0o640)
        inode = os.stat(out).st_ino
        self.assertEqual(e2e.run(["in.m2v", "cap.bin", "out.m2v"], cwd=self.dir), (0, FIRST_PASS_LINES, ""))
        self.assertEqual(e2e.read(out), TINY_OUTPUT)
        self.assertNotEqual(os.stat(out).st_ino, inode)
        self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_existing_analysis_file_is_replaced_by_a_new_file(self):
        self.put("cc.m2v", TINY_OUTPUT)
        ga = self.put("cc.ga", b"7\n1\n2\n3\n")
        inode = os.stat(ga).st_ino
        self.assertEqual(e2e.run(["-a", "cc.ga", "cc.m2v"], cwd=self.dir)[0], 0)
        self.assertEqual(e2e.read(ga), e2e.TINY_ANALYSIS)
        self.assertNotEqual(os.stat(ga).st_ino, inode)

    def test_failed_run_keeps_the_old_file_in_place(self):
        out = self.put("out.m2v", b"old output")
        inode = os.stat(out).st_ino
        self.assertEqual(e2e.run(["in.m2v", "missing.bin", "out.m2v"], cwd=self.dir)[0], 1)
        self.assertEqual((e2e.read(out), os.stat(out).st_ino), (b"old output", inode))
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_symbolic_link_output_is_written_through(self):
        target = self.put("real.m2v", b"old output")
        os.symlink("real.m2v", self.path("link.m2v"))
        os.symlink("new.m2v", self.path("dangling.m2v"))
        for link, real in (("link.m2v", target), ("dangling.m2v", self.path("new.m2v"))):
            with self.subTest(link=link):
                self.assertEqual(e2e.run(["in.m2v", "cap.bin", link], cwd=self.dir)[0], 0)
                self.assertTrue(os.path.islink(self.path(link)))
                self.assertEqual(e2e.read(real), TINY_OUTPUT)
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_fifo_output_is_written_directly(self):
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        got = []
        reader = drain_fifo(fifo, got)
        self.assertEqual(e2e.run(["in.m2v", "cap.bin", fifo], cwd=self.dir)[0], 0)
        reader.join(30)
        self.assertEqual(got, [TINY_OUTPUT])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_fifo_whose_reader_goes_away_is_a_write_error(self):
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        self.put("long.m2v", TINY_STREAM + bytes(4 * e2e.CHUNK_SIZE))
        reader = threading.Thread(target=lambda: open(fifo, "rb").close())
        reader.start()
        rc, out, _ = e2e.run(["long.m2v", "cap.bin", fifo], cwd=self.dir)
        reader.join(30)
        self.assertEqual((rc, out), (1, FIRST_PASS_LINES + "Error writing to output file."))

    def test_output_names_that_cannot_be_files_are_refused(self):
        os.mkdir(self.path("folder"))
        for name in ("folder", "missing-folder/out.m2v", "in.m2v/out.m2v"):
            with self.subTest(name=name):
                self.assertEqual(e2e.run(["in.m2v", "cap.bin", name], cwd=self.dir),
                                 (1, FIRST_PASS_LINES + "Unable to open " + name + " for output\n", ""))
        self.assertEqual(e2e.run(["folder", "cap.bin", "out.m2v"], cwd=self.dir),
                         (1, "First pass: Count frames in each GOP...\n"
                             "Unable to open file folder for reading.\n", ""))
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_null_device_output(self):
        self.assertEqual(e2e.run(["in.m2v", "cap.bin", "/dev/null"], cwd=self.dir), (0, FIRST_PASS_LINES, ""))
        self.assertEqual(e2e.run(["-a", "/dev/null", "in.m2v"], cwd=self.dir)[0], 0)

    def test_existing_output_that_may_not_be_written_is_refused(self):
        # Root may write any file, so as root the run is made as nobody, in a
        # folder that nobody may write into: replacing the file by a rename
        # would work there, refusing it is what keeps it.
        as_nobody = None
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o777)

            def as_nobody():
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
        self.put("cc.m2v", TINY_OUTPUT)
        # The old analysis file holds an analysis: anything else is refused
        # before the run gets as far as opening it.
        for args, name, content in ((["in.m2v", "cap.bin", "out.m2v"], "out.m2v", b"read-only content"),
                                    (["-a", "out.ga", "cc.m2v"], "out.ga", b"0\n130\n")):
            with self.subTest(args=args):
                out = self.put(name, content)
                os.chmod(out, 0o444)
                if as_nobody is not None:
                    os.chown(out, NOBODY, NOBODY)
                rc, text, _ = e2e.run(args, cwd=self.dir, preexec=as_nobody)
                self.assertEqual(rc, 1)
                self.assertTrue(text.endswith("Unable to open " + name + " for output\n"), text)
                self.assertEqual(e2e.read(out), content)
                self.assertEqual(e2e.temp_files(self.dir), [])


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class VideoThroughFifoAndPipe(e2e.TempDirTest):
    """A multi-chunk stream fed in odd-sized pieces gives the same output as
    the file. With -g, since without it the stream is read twice."""

    @classmethod
    def setUpClass(cls):
        import tempfile
        cls.stream_dir = tempfile.mkdtemp(prefix="tamrix-e2e-stream-")
        cls.video = e2e.ffmpeg_stream(os.path.join(cls.stream_dir, "in.m2v"), seconds=1, noise=True)
        cls.data = e2e.read(cls.video)
        assert len(cls.data) > 2 * e2e.CHUNK_SIZE, len(cls.data)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.stream_dir, True)

    def setUp(self):
        super().setUp()
        self.put("cap.bin", bytes(4) + os.urandom(4096))
        self.assertEqual(e2e.run([self.video, "cap.bin", "ref.m2v"], cwd=self.dir)[0], 0)
        self.assertEqual(e2e.run(["-a", "ref.ga", "ref.m2v"], cwd=self.dir)[0], 0)
        self.reference = e2e.read(self.path("ref.m2v"))

    def test_video_from_a_fifo(self):
        fifo = self.path("in.fifo")
        os.mkfifo(fifo)
        writer = feed(fifo, self.data, 65521)
        self.assertEqual(e2e.run(["-g", "ref.ga", fifo, "cap.bin", "out.m2v"], cwd=self.dir),
                         (0, "Analyzing ref.ga.\nMuxing...\n", ""))
        writer.join(30)
        self.assertEqual(e2e.read(self.path("out.m2v")), self.reference)

    def test_video_from_a_pipe(self):
        proc = subprocess.Popen([e2e.TAMRIX, "-g", "ref.ga", "/dev/stdin", "cap.bin", "out.m2v"],
                                cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        writer = feed(proc.stdin, self.data, 4093)
        with proc.stdout:
            text = proc.stdout.read()
        writer.join(30)
        self.assertEqual((proc.wait(), text), (0, b"Analyzing ref.ga.\nMuxing...\n"))
        self.assertEqual(e2e.read(self.path("out.m2v")), self.reference)

    def test_analysis_from_a_pipe(self):
        proc = subprocess.Popen([e2e.TAMRIX, "-a", "pipe.ga", "/dev/stdin"], cwd=self.dir,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        writer = feed(proc.stdin, self.reference, 8191)
        writer.join(30)
        self.assertEqual(proc.wait(), 0)
        self.assertEqual(e2e.read(self.path("pipe.ga")), e2e.read(self.path("ref.ga")))


if __name__ == "__main__":
    e2e.main()
