"""What the Python tests share: the program's version and banner (read from
the build's one place, CMakeLists.txt), the texts of a run, the filter's
rules one byte at a time, small file, pipe and terminal helpers, and main(),
which runs a suite with a time limit on every run and each failure shown
with the standard error of the runs its case made.

Run as a script, it prints the banner: the C++ tests take it from there.
"""
import errno
import os
import select
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SAMPLES = os.path.join(HERE, "..", "samples")

with open(os.path.join(HERE, "..", "VERSION")) as f:
    VERSION = f.read().strip()

BANNER = b"Tagsnip ver %s Copyright (c) 2026 the Tagsnip authors" % VERSION.encode()
USAGE_LINE = b"Usage: TAGSNIP [INPUT FILE] [OUTPUTFILE]"
USAGE = BANNER + b"\r\n" + USAGE_LINE
# What --help writes, before its last line: where to read more.
HELP = USAGE_LINE + b"\r\nCopies INPUT FILE to OUTPUTFILE without its tags, counting them.\r\n"


def report(tags):
    """What a completed run writes to standard output."""
    lines = b"".join(b"%d HTML tags removed\r\n" % i for i in range(1, tags + 1))
    return lines + b"%d HTML codes removed...\r\n\r\n" % tags + BANNER


def reference(data):
    """The filter's rules, one byte at a time: the output and the count."""
    out, tags, tag = bytearray(), 0, False
    for b in data:
        if b == 0x1A:
            break
        if b == 0x0D:
            continue
        if b == 0x3C:
            tag, tags = True, tags + 1
        elif b == 0x3E:
            tag = False
        elif not tag:
            out += b"\r\n" if b == 0x0A else bytes([b])
    return bytes(out), tags


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def _chunk(fd):
    """One read of fd, which has something: b"" at its end, and where a
    terminal's other end has been closed (EIO)."""
    try:
        return os.read(fd, 65536)
    except OSError as e:
        if e.errno == errno.EIO:
            return b""
        raise


def read_ready(fd, wait=0.5):
    """What fd (a pseudo-terminal's master) has to read, until it has been
    quiet for wait seconds or its other end is closed."""
    got = bytearray()
    while select.select([fd], [], [], wait)[0]:
        chunk = _chunk(fd)
        if not chunk:
            break
        got += chunk
    return bytes(got)


# How long one run of a program may take, in seconds, unless its call says
# otherwise: a hang fails its case in seconds, not at ctest's limit.
RUN_LIMIT = float(os.environ.get("TAGSNIP_RUN_LIMIT", "60"))


def read_to_end(fd, limit=None):
    """All that fd (a pipe, or a pseudo-terminal's master) gives until its
    other end is closed; a failure if that takes longer than limit."""
    limit = RUN_LIMIT if limit is None else limit
    deadline = time.monotonic() + limit
    got = bytearray()
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("no end of input after %g s (%d bytes read)" % (limit, len(got)))
        chunk = _chunk(fd)
        if not chunk:
            break
        got += chunk
    return bytes(got)


def read_some(fd, limit=None):
    """One read of fd once it has something; a failure if it has nothing
    within limit seconds."""
    limit = RUN_LIMIT if limit is None else limit
    if not select.select([fd], [], [], limit)[0]:
        raise AssertionError("nothing to read after %g s" % limit)
    return os.read(fd, 65536)


# The runs of the case under way: (command, status, standard error).
_runs = []
_UNSET = object()


def _limited():
    """subprocess's calls given RUN_LIMIT where they name no limit, and the
    runs recorded for the failure reports."""
    run, communicate, wait = subprocess.run, subprocess.Popen.communicate, subprocess.Popen.wait

    def limited_run(*args, **kw):
        kw.setdefault("timeout", RUN_LIMIT)
        return run(*args, **kw)  # recorded by its communicate

    def limited_communicate(self, input=None, timeout=_UNSET):
        out, err = communicate(self, input, RUN_LIMIT if timeout is _UNSET else timeout)
        _runs.append((self.args, self.returncode, err))
        return out, err

    def limited_wait(self, timeout=_UNSET):
        return wait(self, RUN_LIMIT if timeout is _UNSET else timeout)

    subprocess.run = limited_run
    subprocess.Popen.communicate = limited_communicate
    subprocess.Popen.wait = limited_wait


def _shown(value, most=2000):
    if isinstance(value, bytes):
        value = value.decode(errors="backslashreplace")
    if isinstance(value, (list, tuple)):
        value = " ".join(v.decode(errors="backslashreplace") if isinstance(v, bytes) else str(v)
                         for v in value)
    value = str(value).strip()
    return value if len(value) <= most else "..." + value[-most:]


class _Result(unittest.TextTestResult):
    """A failure or error shown with the standard error of the case's last
    runs (those that captured it)."""

    def startTest(self, test):
        del _runs[:]
        super().startTest(test)

    def _with_runs(self, found, before):
        if len(found) == before:
            return
        runs = [r for r in _runs if r[2] is not None][-3:]
        if runs:
            test, text = found[-1]
            text += "\nThe case's last runs:\n" + "".join(
                "  %s\n    status %s, standard error: %s\n" % (_shown(a, 300), status, _shown(err) or "(empty)")
                for a, status, err in runs)
            found[-1] = (test, text)

    def addFailure(self, test, err):
        before = len(self.failures)
        super().addFailure(test, err)
        self._with_runs(self.failures, before)

    def addError(self, test, err):
        before = len(self.errors)
        super().addError(test, err)
        self._with_runs(self.errors, before)

    def addSubTest(self, test, subtest, err):
        before = len(self.failures), len(self.errors)
        super().addSubTest(test, subtest, err)
        self._with_runs(self.failures, before[0])
        self._with_runs(self.errors, before[1])


def _without(suite, names):
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            kept.addTest(_without(test, names))
        elif not any(test.id().endswith("." + n) for n in names):
            kept.addTest(test)
    return kept


def main(argv=None):
    """unittest.main(verbosity=2) for the suite in __main__, every run of a
    program limited to RUN_LIMIT seconds unless it says otherwise, and each
    failure shown with the standard error of the case's last runs.
    --leave-out NAME (Class.test) leaves out a case that another run of
    the suite makes."""
    argv = list(sys.argv if argv is None else argv)
    left_out = []
    while "--leave-out" in argv:
        i = argv.index("--leave-out")
        left_out.append(argv[i + 1])
        del argv[i:i + 2]
    _limited()

    class Program(unittest.TestProgram):
        def createTests(self, *args, **kw):
            super().createTests(*args, **kw)
            self.test = _without(self.test, left_out)

    Program(module="__main__", argv=argv, verbosity=2,
            testRunner=unittest.TextTestRunner(resultclass=_Result, verbosity=2))


if __name__ == "__main__":
    sys.stdout.write(BANNER.decode())
