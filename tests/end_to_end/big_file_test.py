"""Files of several GiB at no disk cost: the input is a sparse file (a hole
of zeros with a real FFmpeg stream behind it), the output goes into a FIFO
that the test reads and checks as it comes. Zeros hold no start code, so the
output is the zeros followed by what the stream alone gives. And a run
killed half-way leaves the output name as it was."""

import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import e2e_support as e2e

GIB = 1 << 30
# Past 2^32, and not on a chunk boundary, so that the stream straddles one.
HOLE = 4 * GIB + GIB // 2 + 12345
READ_BLOCK = 4 << 20


def sparse_file(path, hole, tail):
    with open(path, "wb") as f:
        f.truncate(hole)
        f.seek(hole)
        f.write(tail)
    return path


class FifoChecker:
    """Reads a FIFO to its end in a thread: checks that its first `zeros`
    bytes are zero and keeps its length and its last `keep` bytes."""

    def __init__(self, path, zeros, keep):
        self.length = 0
        self.nonzero_at = None
        self.tail = b""
        self.thread = threading.Thread(target=self._read, args=(path, zeros, keep))
        self.thread.start()

    def _read(self, path, zeros, keep):
        zero_block = bytes(READ_BLOCK)
        buffer = bytearray(READ_BLOCK)
        view = memoryview(buffer)
        with open(path, "rb", buffering=0) as f:
            try:  # a wider pipe: fewer switches between writer and reader
                fcntl.fcntl(f, fcntl.F_SETPIPE_SZ, 1 << 20)
            except (AttributeError, OSError):
                pass
            while True:
                n = f.readinto(buffer)
                if not n:
                    break
                if self.nonzero_at is None and self.length < zeros:
                    check = min(n, zeros - self.length)
                    # bytearray against bytes compares with memcmp (a
                    # memoryview comparison goes item by item, far slower)
                    if buffer[:check] != zero_block[:check]:
                        offset = next(i for i in range(check) if buffer[i])
                        self.nonzero_at = self.length + offset
                if n >= keep:
                    self.tail = bytes(view[n - keep:n])
                else:
                    self.tail = (self.tail + bytes(view[:n]))[-keep:]
                self.length += n

    def join(self):
        self.thread.join(600)


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class BeyondFourGiB(e2e.TempDirTest):
    def setUp(self):
        super().setUp()
        e2e.ffmpeg_stream(self.path("small.m2v"), seconds=2)
        self.small = e2e.read(self.path("small.m2v"))
        self.sizes = e2e.ffprobe_gop_sizes(self.path("small.m2v"))
        self.put("cap.bin", bytes(4) + os.urandom(2 * sum(self.sizes)))
        self.assertEqual(e2e.run(["small.m2v", "cap.bin", "small_cc.m2v"], cwd=self.dir)[0], 0)
        self.assertEqual(e2e.run(["-a", "small.ga", "small_cc.m2v"], cwd=self.dir)[0], 0)
        self.reference = e2e.read(self.path("small_cc.m2v"))

    def test_insertion_output_is_exact_past_4_gib(self):
        big = sparse_file(self.path("big.m2v"), HOLE, self.small)
        fifo = self.path("out.fifo")
        os.mkfifo(fifo)
        checker = FifoChecker(fifo, HOLE, len(self.reference))
        result = e2e.run([big, "cap.bin", fifo], cwd=self.dir, timeout=600)
        checker.join()
        self.assertEqual(result, (0, e2e.FIRST_PASS_LINES, ""))
        self.assertIsNone(checker.nonzero_at)
        self.assertEqual(checker.length, HOLE + len(self.reference))
        self.assertEqual(checker.tail, self.reference)

        # Syntax 2 on the same input: every GOP counted, none with a record.
        self.assertEqual(e2e.run(["-a", "big.ga", big], cwd=self.dir, timeout=600)[0], 0)
        self.assertEqual(e2e.read(self.path("big.ga")),
                         b"%d\n" % (len(self.sizes) - 1) + b"0\n" * len(self.sizes))

    def test_analysis_past_4_gib_finds_every_record(self):
        big = sparse_file(self.path("big_cc.m2v"), HOLE, self.reference)
        self.assertEqual(e2e.run(["-a", "big.ga", big], cwd=self.dir, timeout=600)[0], 0)
        self.assertEqual(e2e.read(self.path("big.ga")), e2e.read(self.path("small.ga")))


@unittest.skipUnless(e2e.have_ffmpeg(), "needs ffmpeg")
class KilledHalfWay(e2e.TempDirTest):
    """The output name holds its old content or the complete output, never
    a part. SIGKILL cannot be caught, so its temporary file stays behind
    (beside the target, under a name of its own); a SIGTERM or SIGINT
    removes it."""

    HOLE = 2 * GIB

    def setUp(self):
        super().setUp()
        e2e.ffmpeg_stream(self.path("small.m2v"), seconds=1)
        self.small = e2e.read(self.path("small.m2v"))
        self.put("cap.bin", bytes(4) + os.urandom(1024))
        sparse_file(self.path("big.m2v"), self.HOLE, self.small)

    def start(self):
        self.put("out.m2v", b"old output")
        self.old_inode = os.stat(self.path("out.m2v")).st_ino
        return subprocess.Popen([e2e.TAMRIX, "big.m2v", "cap.bin", "out.m2v"], cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_for_temp_of(self, proc, size):
        deadline = time.time() + 120
        while time.time() < deadline and proc.poll() is None:
            temps = e2e.temp_files(self.dir)
            if temps and os.path.getsize(temps[0]) >= size:
                return True
            time.sleep(0.002)
        return False

    def assert_old_output(self):
        self.assertEqual(e2e.read(self.path("out.m2v")), b"old output")
        self.assertEqual(os.stat(self.path("out.m2v")).st_ino, self.old_inode)

    def test_sigkill_early_and_in_the_mux_pass(self):
        for moment in ("early", "mux pass"):
            with self.subTest(moment=moment):
                proc = self.start()
                if moment == "early":
                    time.sleep(0.05)
                else:
                    self.assertTrue(self.wait_for_temp_of(proc, 64 << 20))
                proc.send_signal(signal.SIGKILL)
                self.assertEqual(proc.wait(), -signal.SIGKILL)
                self.assert_old_output()
                left = e2e.temp_files(self.dir)
                if moment == "mux pass":
                    self.assertEqual(len(left), 1)
                for name in left:
                    os.unlink(name)

    def test_run_left_to_finish_puts_the_complete_output_in_place(self):
        # A smaller hole: this output lands on the disk.
        hole = 256 << 20
        sparse_file(self.path("big.m2v"), hole, self.small)
        self.assertEqual(e2e.run(["small.m2v", "cap.bin", "small_cc.m2v"], cwd=self.dir)[0], 0)
        reference = e2e.read(self.path("small_cc.m2v"))
        proc = self.start()
        self.assertEqual(proc.wait(600), 0)
        out = self.path("out.m2v")
        self.assertEqual(os.path.getsize(out), hole + len(reference))
        with open(out, "rb") as f:
            f.seek(hole)
            self.assertEqual(f.read(), reference)
        self.assertNotEqual(os.stat(out).st_ino, self.old_inode)
        self.assertEqual(e2e.temp_files(self.dir), [])

    def test_sigterm_and_sigint_in_the_mux_pass_remove_the_temporary_file(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                proc = self.start()
                self.assertTrue(self.wait_for_temp_of(proc, 64 << 20))
                proc.send_signal(sig)
                self.assertEqual(proc.wait(), -sig)
                self.assert_old_output()
                self.assertEqual(e2e.temp_files(self.dir), [])


if __name__ == "__main__":
    e2e.main()
