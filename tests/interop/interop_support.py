"""Pieces shared by the interop scripts: running a tool that must succeed,
and reading an SRT clock time."""

import subprocess


def run(cmd, stdin=None, **kwargs):
    """Runs `cmd` with `stdin` (bytes) as its input; its CompletedProcess,
    or an AssertionError that shows both of its streams when it fails."""
    proc = subprocess.run(cmd, capture_output=True, input=stdin, **kwargs)
    if proc.returncode != 0:
        raise AssertionError("%s failed (exit %d):\n%s%s" % (
            " ".join(map(str, cmd)), proc.returncode, proc.stdout.decode(errors="replace"),
            proc.stderr.decode(errors="replace")))
    return proc


def srt_time(text):
    """Seconds of an SRT time, "01:02:03,456" (WebVTT's "." taken as well),
    blanks around it allowed."""
    h, m, rest = text.strip().replace(".", ",").split(":")
    s, ms = rest.split(",")
    return int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000
