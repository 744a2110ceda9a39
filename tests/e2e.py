#!/usr/bin/env python3
"""End-to-end tests of the tagsnip binary: usage, completed runs, every
error path, and the console in a pseudo-terminal.

Usage: e2e.py [--runner COMMAND] PATH-TO-TAGSNIP [unittest options]
  --runner COMMAND (or TAGSNIP_RUNNER): runs the program through COMMAND,
  e.g. "wine" for tagsnip.exe or "qemu-aarch64" for an AArch64 build,
  from a script that execs it, so that every test, shells and terminals
  included, runs it as it would run the program itself; the tests that
  cannot be seen that way skip, each saying why.
"""
import errno
import fcntl
import functools
import os
import pty
import re
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

TAGSNIP = None  # what the tests run: the program, or a script that runs it
PROGRAM = None  # the program itself
RUNNER = []  # the words before the program's path on every run
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import (BANNER, FIXTURES, HELP, SAMPLES, USAGE, read_file, read_ready,  # noqa: E402
                    reference, report, write_file)
ANSI_CLEAR = b"\x1b[H\x1b[2J"
# Terminals whose clear is not the ANSI fallback's.
VT52_CLEAR = b"\x1bH\x1bJ"
SCREEN_CLEAR = b"\x1b[H\x1b[J"
XTERM_CLEAR = b"\x1b[H\x1b[2J"


def why(code):
    """The system's own text for an error number, as the program shows it."""
    return os.strerror(code).encode()






def run(args, cwd=None, stdout=subprocess.PIPE, user=None, env=None, program=None):
    """Runs tagsnip in a new session: no controlling terminal, no clears."""
    kwargs = {}
    if user is not None:
        kwargs["user"] = user
    return subprocess.run([program or TAGSNIP] + args, cwd=cwd, stdout=stdout,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          start_new_session=True, env=env, timeout=120, **kwargs)


def under_wine():
    return bool(RUNNER) and os.path.basename(RUNNER[0]).startswith("wine")


def not_under(runner, why):
    """Skips the test when the program runs through runner ("wine",
    "qemu"), saying why."""
    def wrap(test):
        @functools.wraps(test)
        def checked(self):
            if RUNNER and os.path.basename(RUNNER[0]).startswith(runner):
                self.skipTest(why)
            return test(self)
        return checked
    return wrap


def runner_script(program, folder):
    """A script in folder that execs RUNNER with program and its operands."""
    path = os.path.join(folder, "run-tagsnip")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\"\n" % shlex.join(RUNNER + [program]))
    os.chmod(path, 0o755)
    return path


def copy_program(folder):
    """A copy of the program (and of its runner script) in folder, for a
    user that may not reach the build folder."""
    program = os.path.join(folder, "tagsnip")
    shutil.copy(PROGRAM, program)
    return runner_script(program, folder) if RUNNER else program






class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-e2e-")
        os.chmod(self.dir, 0o777)
        # A cleanup, so that it runs after those that unmount what the test
        # mounted inside the folder.
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def pipe_of_a_mib(self):
        """A pipe that holds 1 MiB, its ends the caller's to close; the
        test skipped where none can be had."""
        rd, wr = os.pipe()
        try:
            fcntl.fcntl(wr, 1031, 1 << 20)  # F_SETPIPE_SZ
        except OSError as e:
            os.close(rd)
            os.close(wr)
            self.skipTest("cannot make a pipe of 1 MiB: %s" % e)
        return rd, wr

    def run_sh(self, script, *args, **kw):
        """Runs script in sh, with the program as $0 and args after it."""
        kw.setdefault("timeout", 60)
        return subprocess.run(["sh", "-c", script, TAGSNIP] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, start_new_session=True, **kw)


class Usage(TempDirTest):
    def test_wrong_operand_count(self):
        for args in ([], ["a"], ["a", "b", "c"], ["a", "b", "c", "d"]):
            with self.subTest(args=args):
                write_file(self.path("a"), b"<b>x")
                before = sorted(os.listdir(self.dir))
                r = run(args, cwd=self.dir)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stderr, USAGE)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(sorted(os.listdir(self.dir)), before)
                self.assertEqual(read_file(self.path("a")), b"<b>x")


    def test_help_and_version_alone(self):
        # Alone, --help and --version (and /? on Windows) answer on standard
        # output with status 0; anywhere else they are operands.
        windows = under_wine()
        help = HELP + (b"See README.txt.\r\n" if windows else b"See man tagsnip.\r\n")
        table = [
            (["--help"], 0, help, b""),
            (["--version"], 0, BANNER + b"\r\n", b""),
            (["/?"], 0, help, b"") if windows else (["/?"], 1, b"", USAGE),
            (["--help", "out"], 2, b"", b"TAGSNIP: cannot open input file --help: No such file or directory\r\n"),
            (["--version", "--help", "x"], 1, b"", USAGE),
            (["-help"], 1, b"", USAGE),
        ]
        for args, status, out, err in table:
            with self.subTest(args=args):
                before = sorted(os.listdir(self.dir))
                r = run(args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stdout), (status, out))
                if not windows or status != 2:  # Windows gives its own reason
                    self.assertEqual(r.stderr, err)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    @not_under("wine", "Windows' command line gives no empty word")
    def test_empty_operand_named(self):
        for args, err in [(["", "out"], b"TAGSNIP: cannot open input file '': No such file or directory\r\n"),
                          (["in", ""], b"TAGSNIP: cannot create output file '': No such file or directory\r\n")]:
            with self.subTest(args=args):
                write_file(self.path("in"), b"a<b>c")
                r = run(args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr, r.stdout), (2, err, b""))


class CompletedRuns(TempDirTest):
    CASES = [
        # name, input, output, tags
        ("tag removed", b"a<b>c", b"ac", 1),
        ("gt outside a tag", b"x > y", b"x  y", 0),
        ("lt inside a tag", b"<<b>", b"", 2),
        ("unclosed tag", b"abc<def", b"abc", 1),
        ("comment with gt", b"<!-- a > b -->", b" b --", 1),
        ("references kept", b"&lt;", b"&lt;", 0),
        ("tag spans lines", b"<p\nclass=x>text", b"text", 1),
        ("empty input", b"", b"", 0),
        ("LF to CR LF, CR dropped", b"a\nb\r\nc\rd\n", b"a\r\nb\r\ncd\r\n", 0),
        ("Ctrl-Z ends input", b"ab\x1a<x>cd\n", b"ab", 0),
        ("every byte value", bytes(b for b in range(256) if b not in (0x0A, 0x0D, 0x1A, 0x3C, 0x3E)),
         bytes(b for b in range(256) if b not in (0x0A, 0x0D, 0x1A, 0x3C, 0x3E)), 0),
    ]

    def check(self, data, want_out, want_tags):
        write_file(self.path("in"), data)
        self.check_file(self.path("in"), want_out, want_tags)

    def check_file(self, path, want_out, want_tags):
        r = run([path, self.path("out")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(read_file(self.path("out")), want_out)
        self.assertEqual(r.stdout, report(want_tags))

    def test_table(self):
        for name, data, out, tags in self.CASES:
            with self.subTest(name):
                self.assertEqual(reference(data), (out, tags))
                self.check(data, out, tags)

    def test_fixtures(self):
        for src, want, tags in [(os.path.join(SAMPLES, "sample.html"), "sample.expected", 22),
                                (os.path.join(FIXTURES, "table.html"), "table.expected", 14),
                                (os.path.join(FIXTURES, "dos.txt"), "dos.expected", 2)]:
            with self.subTest(src):
                self.check(read_file(src), read_file(os.path.join(FIXTURES, want)), tags)

    def test_large_input_across_blocks(self):
        # Several megabytes of mixed bytes, so that tags, CR LF pairs and
        # long runs straddle every buffer boundary.
        import random
        rng = random.Random(7)
        parts = []
        for _ in range(60000):
            k = rng.random()
            if k < 0.3:
                parts.append(b"<tag attr=%d>" % rng.randrange(1000))
            elif k < 0.4:
                parts.append(b"\r\n" if rng.random() < 0.5 else b"\n")
            elif k < 0.41:
                parts.append(bytes(rng.randrange(256) for _ in range(20)).replace(b"\x1a", b""))
            else:
                parts.append(b"text " * rng.randrange(1, 40))
        data = b"".join(parts)
        self.check(data, *reference(data))

    def test_input_of_3_gib(self):
        # Past 2 and 4 GiB on a 32-bit build too: a sparse file that is one
        # tag but for its last bytes.
        with open(self.path("in"), "wb") as f:
            f.write(b"head<")
            f.seek(3 << 30)
            f.write(b">tail<b>end\n")
        self.check_file(self.path("in"), b"headtailend\r\n", 2)

    def test_count_does_not_wrap(self):
        self.check(b"<" * 70000 + b">done", b"done", 70000)

    def test_existing_output_truncated_in_place(self):
        write_file(self.path("in"), b"<i>new</i>")
        write_file(self.path("out"), b"old contents, longer than the new", 0o640)
        os.link(self.path("out"), self.path("link"))
        r = run([self.path("in"), self.path("out")])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(read_file(self.path("link")), b"new")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode), 0o640)

    @not_under("wine", "wine's server creates the file, with the server's umask")
    def test_new_output_mode_follows_umask(self):
        write_file(self.path("in"), b"x")
        for umask, mode in [("027", 0o640), ("002", 0o664), ("0", 0o666)]:
            with self.subTest(umask=umask):
                if os.path.exists(self.path("out")):
                    os.unlink(self.path("out"))
                r = self.run_sh('umask %s && exec "$0" "$1" "$2"' % umask, self.path("in"), self.path("out"))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(stat.S_IMODE(os.stat(self.path("out")).st_mode), mode)

    @not_under("wine", "wine keeps no Unix mode bits of its own")
    @unittest.skipUnless(os.geteuid() == 0, "needs root (the case is root's: only the mode bits tell who may write)")
    def test_output_refused_only_where_nobody_may_write(self):
        write_file(self.path("in"), b"<b>new</b>")
        for mode, ok in [(0o464, True), (0o446, True), (0o644, True), (0o444, False), (0o044, False)]:
            with self.subTest(mode=oct(mode)):
                write_file(self.path("out"), b"old", mode)
                r = run([self.path("in"), self.path("out")])
                self.assertEqual(r.returncode, 0 if ok else 2, r.stderr)
                self.assertEqual(read_file(self.path("out")), b"new" if ok else b"old")
                os.chmod(self.path("out"), 0o644)

    def test_short_lf_lines_double_in_place(self):
        # Megabytes of short LF-only lines, no tag: every LF becomes two
        # bytes, so a block's output is up to twice the block.
        data = b"ab\n" * 1500000 + b"c\n" * 1000000
        self.check(data, data.replace(b"\n", b"\r\n"), 0)

    @not_under("wine", "names are bytes here, UTF-16 on Windows, and the reasons POSIX's: win_e2e.py checks Windows names")
    def test_names_used_exactly(self):
        names = [b"with space.htm", b'quote".htm', b"tab\there", b"\xff\xfe bytes"]
        for name in names:
            with self.subTest(name=name):
                src = os.path.join(self.dir.encode(), name)
                dst = src + b".out"
                write_file(src, b"<b>bold</b>")
                r = subprocess.run([TAGSNIP.encode(), src, dst], capture_output=True,
                                   start_new_session=True)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(read_file(dst), b"bold")
        missing = os.path.join(self.dir.encode(), b'no "such"\xff')
        r = subprocess.run([TAGSNIP.encode(), missing, b"out"], capture_output=True,
                           start_new_session=True, cwd=self.dir)
        shown = missing.replace(b"\xff", b"\\xFF")
        self.assertEqual(r.stderr, b"TAGSNIP: cannot open input file " + shown +
                         b": " + why(errno.ENOENT) + b"\r\n")

    def test_stdout_redirected_to_file(self):
        write_file(self.path("in"), b"<a>1<b>2")
        with open(self.path("report"), "wb") as so:
            r = run([self.path("in"), self.path("out")], stdout=so)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(read_file(self.path("report")), report(2))
        self.assertEqual(read_file(self.path("out")), b"12")

    @not_under("wine", "Windows does not tell NUL apart from other devices that show nothing")
    def test_null_device_gets_no_progress_lines(self):
        # What it would throw away is not made: all it gets is the final
        # count and the banner.
        data = b"<p>text</p>\n" * 300000
        write_file(self.path("in"), data)
        log = self.path("trace")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # no leak check under a tracer
        with open(os.devnull, "wb") as null:
            r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=write,writev", "-e", "signal=none",
                                "-o", log, TAGSNIP, self.path("in"), self.path("out")], stdout=null,
                               stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True,
                               timeout=120, env=env)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out, tags = reference(data)
        self.assertEqual(read_file(self.path("out")), out)
        with open(log) as f:
            written = [int(m.group(1)) for l in f
                       for m in [re.search(r"\bwritev?\(1,.*= (\d+)$", l.rstrip())] if m]
        final = b"%d HTML codes removed...\r\n\r\n" % tags + BANNER
        self.assertEqual(sum(written), len(final), written[:3])

    def test_stdout_shared_with_the_shell(self):
        # Many blocks of lines: all written, in order, before the shell's
        # next write to the same file, also when it appends.
        write_file(self.path("in"), b"<i>" * 100000)
        for redirect in (">", ">>"):
            with self.subTest(redirect):
                if os.path.exists(self.path("log")):
                    os.unlink(self.path("log"))
                script = 'echo head; "$0" "$1" "$2"; echo tail'
                r = subprocess.run(["sh", "-c", "{ %s; } %s \"$3\"" % (script, redirect), TAGSNIP,
                                    self.path("in"), self.path("out"), self.path("log")],
                                   stderr=subprocess.PIPE, start_new_session=True)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_file(self.path("log")), b"head\n" + report(100000) + b"tail\n")

    def test_lines_in_order_as_the_count_per_block_changes(self):
        # Blocks (of 1 MiB) with few tags, then many, then few again: lines
        # made at once and lines made in the background keep their order.
        mib = 1 << 20
        few = lambda n: (b"<p>" + b"word " * 40) * n
        data = (few(10).ljust(mib, b".") + (b"<i>x" * (mib // 4)) + few(5).ljust(mib, b".") +
                b"<b>" * 2000 + few(3))
        write_file(self.path("in"), data)
        with open(self.path("report"), "wb") as so:
            r = run([self.path("in"), self.path("out")], stdout=so)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out, tags = reference(data)
        self.assertEqual(read_file(self.path("out")), out)
        self.assertEqual(read_file(self.path("report")), report(tags))

    @not_under("wine", "wine's server opens the file, so /dev/stdin is the server's own")
    def test_input_pipe_left_open_after_ctrl_z(self):
        # Nothing is read past a Ctrl-Z: a writer that keeps the pipe open
        # does not hold up the run.
        rd, wr = os.pipe()
        try:
            os.write(wr, b"a<b>c\x1a<d>more")
            p = subprocess.Popen([TAGSNIP, "/dev/stdin", self.path("out")], stdin=rd,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
            try:
                out, err = p.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                self.fail("tagsnip waited for input after the Ctrl-Z")
        finally:
            os.close(rd)
            os.close(wr)
        self.assertEqual((p.returncode, err, out), (0, b"", report(1)))
        self.assertEqual(read_file(self.path("out")), b"ac")

    @not_under("wine", "wine's server opens the file, so /dev/stdin is the server's own")
    def test_piped_line_ends_each_twice_as_long(self):
        # Every LF becomes two bytes: what is read from a pipe a block at a
        # time fits in the output only with room for twice as much.
        # A pipe of 1 MiB, written a MiB at a time: reads of whole blocks.
        import threading
        data = (b"\n" * 3000 + b"<b>x") * 1000
        rd, wr = self.pipe_of_a_mib()
        try:
            def feed():
                for i in range(0, len(data), 1 << 20):
                    os.write(wr, data[i:i + (1 << 20)])
                os.close(wr)  # the end of the input
            writer = threading.Thread(target=feed)
            p = subprocess.Popen([TAGSNIP, "/dev/stdin", self.path("out")], stdin=rd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
            writer.start()
            _, err = p.communicate(timeout=60)
            writer.join()
        finally:
            os.close(rd)
        self.assertEqual((p.returncode, err), (0, b""))
        out = read_file(self.path("out"))
        self.assertEqual(len(out), 6001000)
        self.assertEqual(out, (b"\r\n" * 3000 + b"x") * 1000)

    @not_under("wine", "wine's server opens the file, so /dev/stdin is the server's own")
    def test_input_pipe_full_at_its_first_read(self):
        # A pipe whose first read fills a whole block, then a Ctrl-Z, its
        # writer still there: only a regular file is read ahead.
        import threading
        rd, wr = self.pipe_of_a_mib()
        try:
            first = b"x" * (1 << 20)
            os.write(wr, first)
            rest = threading.Thread(target=os.write, args=(wr, b"<b>c\x1a<d>more"))
            p = subprocess.Popen([TAGSNIP, "/dev/stdin", self.path("out")], stdin=rd,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
            rest.start()
            try:
                out, err = p.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.communicate()
                self.fail("tagsnip waited for input after the Ctrl-Z")
            finally:
                # A writer still blocked on the full pipe ends once it is
                # drained or closed: never waited for without a limit.
                rest.join(timeout=20)
                if rest.is_alive():
                    os.close(rd)
                    rd = -1
                    rest.join(timeout=20)
        finally:
            if rd >= 0:
                os.close(rd)
            os.close(wr)
        self.assertEqual((p.returncode, err, out), (0, b"", report(1)))
        self.assertEqual(read_file(self.path("out")), first + b"c")

    @not_under("wine", "the reason is POSIX's text, and /dev/full is no device to Windows")
    def test_lines_then_the_message_on_one_pipe(self):
        # Standard output and error on one pipe, and the output failing
        # after a few "<": the lines written so far come before the message.
        write_file(self.path("in"), b"<a>1<b>2<c>3" + b"text\n" * 400000)
        r = subprocess.run([TAGSNIP, self.path("in"), "/dev/full"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, report(3)[:report(3).index(b"3 HTML codes")] +
                         b"TAGSNIP: error writing /dev/full: " + why(errno.ENOSPC) + b"\r\n")

    @not_under("wine", "strace would trace wine's own reads")
    @not_under("qemu", "strace would trace qemu's own reads")
    @unittest.skipUnless(shutil.which("strace"), "needs strace (Debian package strace)")
    def test_regular_file_filtered_by_threads_of_its_own(self):
        # A regular file of several blocks is read at its blocks' offsets by
        # filter threads, each a thread of its own, where the run has more
        # than one processor; on one, and from a pipe, by the main thread:
        # the same bytes every way. On one processor the main thread also
        # writes everything: no thread at all.
        data = b"<p class=x>some text</p>\r\n" * 200000
        write_file(self.path("in"), data)
        out, tags = reference(data)
        log = self.path("trace")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        cpus = sorted(os.sched_getaffinity(0))
        # Where the program cannot have its processors, it counts those online.
        counted_online = "affinity" in os.environ.get("TAGSNIP_SHIM", "")
        for how in ("file", "file on one processor", "pipe"):
            with self.subTest(how):
                if how == "file" and len(cpus) < 3:
                    self.skipTest("needs three processors: the caller, the lines' writer and a filter")
                one = (lambda: os.sched_setaffinity(0, cpus[:1])) if how == "file on one processor" else None
                with open(self.path("in"), "rb") as src, open(self.path("report"), "wb") as so:
                    pipe = how == "pipe"
                    r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=pread64,read,write,writev",
                                        "-e", "signal=none",
                                        "-o", log, TAGSNIP, "/dev/stdin" if pipe else self.path("in"),
                                        self.path("out")],
                                       input=data if pipe else None, stdin=None if pipe else src, stdout=so,
                                       stderr=subprocess.PIPE, start_new_session=True, timeout=120, env=env,
                                       preexec_fn=one)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_file(self.path("out")), out)
                self.assertEqual(read_file(self.path("report")), report(tags))
                # Threads of the program's own: the loader's reads are the
                # main thread's.
                with open(log) as f:
                    calls = [l.split(None, 1) for l in f]
                readers = set(pid for pid, call in calls if "pread64(" in call) - {calls[0][0]}
                if how == "pipe" or (how != "file" and not (counted_online and os.cpu_count() > 1)):
                    self.assertEqual(readers, set())
                else:
                    self.assertGreaterEqual(len(readers), 1, "the blocks read by the main thread alone")
                if how == "file on one processor" and not counted_online:
                    self.assertEqual(set(pid for pid, _ in calls), {calls[0][0]}, "a thread on one processor")

    @not_under("wine", "wine's own memory is counted with the program's")
    @not_under("qemu", "qemu's own memory is counted with the program's")
    def test_blocks_without_threads_take_the_memory_of_two(self):
        # Without threads two blocks go round (the one filtered, the one
        # the output holds): a pipe's run touches the memory of two blocks
        # (here 512 KiB of input and some 220 KiB of output each), a run
        # with filter threads that of all four. Standard output is the null
        # device, which gets no lines: no writer takes the second processor.
        if len(os.sched_getaffinity(0)) < 2:
            self.skipTest("needs two processors")
        gnu_time = shutil.which("time", path="/usr/bin:/bin")
        if gnu_time is None:
            self.skipTest("needs GNU time (Debian package time)")
        data = b"<p class=x>some text</p>\r\n" * 400000
        write_file(self.path("in"), data)
        peak = {}
        for how in ("file", "pipe"):
            # Measured by a small parent of the program's own: a child of
            # this one would count its memory from the fork on.
            with open(self.path("in"), "rb") as src, open(os.devnull, "wb") as so:
                r = subprocess.run([gnu_time, "-f", "%M", "-o", self.path("peak"), TAGSNIP,
                                    "/dev/stdin" if how == "pipe" else self.path("in"), self.path("out")],
                                   input=data if how == "pipe" else None, stdin=None if how == "pipe" else src,
                                   stdout=so, start_new_session=True, timeout=120)
            self.assertEqual(r.returncode, 0, how)
            peak[how] = int(read_file(self.path("peak")).split()[-1])  # KiB
        self.assertLessEqual(peak["pipe"] + 1024, peak["file"], peak)

    @not_under("wine", "runs as another user, whom wine would need a prefix of their own for")
    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    @not_under("qemu", "qemu aborts when it cannot have a thread of its own for one of the program's")
    def test_runs_where_no_thread_can_be_had(self):
        # With no process left to the user, every background job runs at
        # once, in the same order.
        import random
        import resource
        rng = random.Random(3)
        data = b"".join(rng.choice([b"<p>", b"text ", b"\r\n", b"\n", b"<<"]) for _ in range(400000))
        write_file(self.path("in"), data)
        program = copy_program(self.dir)
        no_threads = lambda: resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))
        # A sanitizer build's leak check would need a thread of its own.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        with open(self.path("report"), "wb") as so:
            r = subprocess.run([program, self.path("in"), self.path("out")], stdout=so,
                               stderr=subprocess.PIPE, user=65534, cwd=self.dir, env=env,
                               preexec_fn=no_threads, start_new_session=True)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out, tags = reference(data)
        self.assertEqual(read_file(self.path("out")), out)
        self.assertEqual(read_file(self.path("report")), report(tags))


class Errors(TempDirTest):
    def expect_failure(self, args, message, stdout=b"", **kw):
        r = run(args, **kw)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, message)
        self.assertEqual(r.stdout, stdout)
        return r

    @not_under("wine", "the reasons are POSIX's texts: win_e2e.py checks Windows's")
    def test_input_cannot_be_opened(self):
        os.mkdir(self.path("dir"))
        for name, reason in [("missing", why(errno.ENOENT)),
                          ("dir", why(errno.EISDIR)),
                          ("missing/x", why(errno.ENOENT))]:
            with self.subTest(name):
                src = self.path(name)
                write_file(self.path("out"), b"keep me")
                self.expect_failure(
                    [src, self.path("out")],
                    b"TAGSNIP: cannot open input file %s: %s\r\n" % (src.encode(), reason))
                self.assertEqual(read_file(self.path("out")), b"keep me")
                os.unlink(self.path("out"))
                self.expect_failure([src, self.path("new")], b"TAGSNIP: cannot open input file %s: %s\r\n" % (src.encode(), reason))
                self.assertFalse(os.path.exists(self.path("new")))

    @not_under("wine", "runs as another user, whom wine would need a prefix of their own for")
    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_input_without_permission(self):
        write_file(self.path("secret"), b"x", 0o600)
        src = self.path("secret")
        # A copy the other user can reach, wherever the build folder is.
        program = copy_program(self.dir)
        self.expect_failure([src, self.path("out")],
                            b"TAGSNIP: cannot open input file %s: %s\r\n" % (src.encode(), why(errno.EACCES)),
                            user=65534, cwd=self.dir, program=program)
        self.assertFalse(os.path.exists(self.path("out")))

    @not_under("wine", "the reasons are POSIX's texts: win_e2e.py checks Windows's")
    def test_output_cannot_be_created(self):
        write_file(self.path("in"), b"<b>x")
        os.mkdir(self.path("dir"))
        for name, reason in [("dir", why(errno.EISDIR)),
                          ("no/such/folder", why(errno.ENOENT))]:
            with self.subTest(name):
                dst = self.path(name)
                self.expect_failure(
                    [self.path("in"), dst],
                    b"TAGSNIP: cannot create output file %s: %s\r\n" % (dst.encode(), reason))

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_read_only_output_never_truncated(self):
        # Refused even for root, who could open it for writing.
        write_file(self.path("in"), b"<b>x")
        write_file(self.path("ro"), b"precious", 0o444)
        dst = self.path("ro")
        self.expect_failure([self.path("in"), dst],
                            b"TAGSNIP: cannot create output file %s: %s\r\n" % (dst.encode(), why(errno.EACCES)))
        self.assertEqual(read_file(dst), b"precious")

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_empty_read_only_output_refused(self):
        # An empty file is not one the run made: refused as any other that
        # nobody may write, for root too, its name or a link's.
        write_file(self.path("in"), b"<b>x")
        os.symlink("ro", self.path("link"))
        for name, mode in [("ro", 0o444), ("ro", 0o044), ("link", 0o444)]:
            with self.subTest(name=name, mode=oct(mode)):
                if os.path.exists(self.path("ro")):
                    os.unlink(self.path("ro"))  # the last case's, which may not be ours to write
                write_file(self.path("ro"), b"", mode)
                dst = self.path(name)
                self.expect_failure([self.path("in"), dst],
                                    b"TAGSNIP: cannot create output file %s: %s\r\n" % (dst.encode(), why(errno.EACCES)))
                st = os.stat(self.path("ro"))  # 0o044: not the owner's to read
                self.assertEqual(st.st_size, 0)
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)

    def test_same_file_refused(self):
        data = b"<p>the input</p>"
        write_file(self.path("f.htm"), data)
        os.symlink("f.htm", self.path("sym"))
        os.link(self.path("f.htm"), self.path("hard"))
        os.mkdir(self.path("sub"))
        src = self.path("f.htm")
        for other in [src, self.path("sub/../f.htm"), self.path("sym"), self.path("hard")]:
            with self.subTest(other):
                self.expect_failure(
                    [src, other],
                    b"TAGSNIP: input and output are the same file: %s\r\n" % other.encode())
                self.assertEqual(read_file(src), data)
        self.expect_failure(["f.htm", "./f.htm"],
                            b"TAGSNIP: input and output are the same file: ./f.htm\r\n", cwd=self.dir)
        self.assertEqual(read_file(src), data)

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_write_error_on_output(self):
        write_file(self.path("in"), b"<b>x</b>" + b"y" * 3000000)
        r = run([self.path("in"), "/dev/full"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b"TAGSNIP: error writing /dev/full: %s\r\n" % why(errno.ENOSPC))
        self.assertNotIn(b"HTML codes removed", r.stdout)

    @not_under("wine", "wine reads /proc/self/mem of its own process, which does not fail")
    def test_read_error_on_input(self):
        # Reading the start of a process's own memory fails with EIO.
        self.expect_failure(["/proc/self/mem", self.path("out")],
                            b"TAGSNIP: error reading /proc/self/mem: %s\r\n" % why(errno.EIO))
        self.assertEqual(read_file(self.path("out")), b"")

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_stdout_cannot_be_written(self):
        data = b"<h1>t</h1>" * 50000 + b"end"
        write_file(self.path("in"), data)
        with open("/dev/full", "wb") as full:
            r = run([self.path("in"), self.path("out")], stdout=full)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.ENOSPC))
        self.assertEqual(read_file(self.path("out")), reference(data)[0])

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_stdout_pipe_closed(self):
        data = b"<h1>t</h1>" * 50000 + b"end"
        write_file(self.path("in"), data)
        rd, wr = os.pipe()
        os.close(rd)
        try:
            r = run([self.path("in"), self.path("out")], stdout=wr)
        finally:
            os.close(wr)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.EPIPE))
        self.assertEqual(read_file(self.path("out")), reference(data)[0])

    def thread_kwargs(self, threads):
        """How a run is started with threads or, as another user with no
        process left to them, without any (called within a subtest: that
        subtest skips under qemu)."""
        if threads:
            return {}
        if RUNNER and os.path.basename(RUNNER[0]).startswith("qemu"):
            self.skipTest("qemu aborts when it cannot have a thread of its own for one of the program's")
        import resource
        return dict(user=65534, cwd=self.dir, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"),
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NPROC, (0, 0)))

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_stdout_pipe_closed_under_the_main_thread(self):
        # The writes that the run's own thread makes: a short report at the
        # end, or every one where no thread can be had. A broken pipe is
        # reported, never a death by SIGPIPE.
        program = copy_program(self.dir)
        for data, threads in [(b"<b>x</b>y", True), (b"<h1>t</h1>" * 50000 + b"end", False)]:
            with self.subTest(size=len(data), threads=threads):
                write_file(self.path("in"), data)
                if os.path.exists(self.path("out")):
                    os.unlink(self.path("out"))
                rd, wr = os.pipe()
                os.close(rd)
                try:
                    r = subprocess.run([program, self.path("in"), self.path("out")], stdout=wr,
                                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                       start_new_session=True, timeout=120, **self.thread_kwargs(threads))
                finally:
                    os.close(wr)
                self.assertEqual((r.returncode, r.stderr),
                                 (2, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.EPIPE)))
                self.assertEqual(read_file(self.path("out")), reference(data)[0])

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_stdout_read_by_head(self):
        # tagsnip in out | head -1: head leaves after the first line, the
        # run reports the pipe and completes its file, with threads or not.
        data = b"<h1>t</h1>" * 50000 + b"end"
        write_file(self.path("in"), data)
        program = copy_program(self.dir)
        for threads in (True, False):
            with self.subTest(threads=threads):
                if os.path.exists(self.path("out")):
                    os.unlink(self.path("out"))
                p = subprocess.Popen([program, self.path("in"), self.path("out")], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                     start_new_session=True, **self.thread_kwargs(threads))
                head = subprocess.run(["head", "-1"], stdin=p.stdout, capture_output=True, timeout=120)
                p.stdout.close()
                err = common.read_to_end(p.stderr.fileno())
                p.stderr.close()
                status = p.wait(timeout=120)
                self.assertEqual(head.stdout, b"1 HTML tags removed\r\n")
                self.assertEqual((status, err),
                                 (2, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.EPIPE)))
                self.assertEqual(read_file(self.path("out")), reference(data)[0])


class Faults(TempDirTest):
    """Runs that used to lose data or hang."""

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_dangling_symbolic_link_as_output(self):
        write_file(self.path("in"), b"<b>x</b>y")
        os.symlink("target", self.path("link"))
        r = run([self.path("in"), self.path("link")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("target")), b"xy")
        # A umask that makes the new file read-only does not refuse it.
        os.symlink("masked", self.path("masked-link"))
        r = self.run_sh('umask 0222 && exec "$0" "$1" "$2"', self.path("in"), self.path("masked-link"))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("masked")), b"xy")
        # One into a folder that does not exist fails as any open does.
        os.symlink("no/such/folder/target", self.path("nowhere"))
        r = run([self.path("in"), self.path("nowhere")])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b"TAGSNIP: cannot create output file %s: %s\r\n"
                         % (self.path("nowhere").encode(), why(errno.ENOENT)))

    @not_under("wine", "wine's server opens the file, following the link as it is swapped")
    def test_output_swapped_to_the_input_meanwhile(self):
        # The name is swapped between a file and a link to the input while
        # runs go on: the input is never truncated.
        import threading
        data = b"<p>the input</p>" * 1000
        write_file(self.path("in"), data)
        out, tmp = self.path("out"), self.path("tmp")
        stop = threading.Event()

        def swap():
            while not stop.is_set():
                for make in (lambda: write_file(tmp, b"old"), lambda: os.symlink(self.path("in"), tmp)):
                    if os.path.lexists(tmp):
                        os.unlink(tmp)
                    make()
                    os.rename(tmp, out)

        t = threading.Thread(target=swap)
        t.start()
        statuses = set()
        try:
            for _ in range(300):
                statuses.add(run([self.path("in"), out]).returncode)
                if read_file(self.path("in")) != data:
                    break
        finally:
            stop.set()
            t.join()
        self.assertEqual(read_file(self.path("in")), data)
        self.assertLessEqual(statuses, {0, 2})

    @not_under("wine", "wine needs its own standard descriptors: win_e2e.py runs without a standard output handle")
    def test_closed_standard_descriptors(self):
        # Enough lines to be written while the output file is open.
        data = b"<a>1<b>2" * 500000
        write_file(self.path("in"), data)
        want = reference(data)[0]
        for close in ["<&-", ">&-", "<&- >&-", "<&- >&- 2>&-"]:
            with self.subTest(close):
                r = self.run_sh('exec "$0" "$1" "$2" ' + close, self.path("in"), self.path("out"))
                self.assertEqual(read_file(self.path("out")), want)
                if ">&-" in close:
                    self.assertEqual(r.returncode, 2)
                    if "2>&-" not in close:
                        self.assertEqual(r.stderr, b"TAGSNIP: error writing standard output: %s\r\n"
                                         % why(errno.EBADF))
                else:
                    self.assertEqual((r.returncode, r.stdout), (0, report(1000000)))

    @not_under("wine", "/dev/stdout would be wine's server's own: win_e2e.py checks the same refusal")
    def test_output_file_is_also_standard_output(self):
        write_file(self.path("in"), b"<b>new</b>")
        for script in ['exec "$0" "$1" "$2" > "$2"', 'exec "$0" "$1" "$2" >> "$2"',
                       'exec "$0" "$1" /dev/stdout >> "$2"']:
            with self.subTest(script):
                write_file(self.path("f"), b"kept")
                r = self.run_sh(script, self.path("in"), self.path("f"))
                self.assertEqual(r.returncode, 2)
                shown = b"/dev/stdout" if "/dev/stdout" in script else self.path("f").encode()
                self.assertEqual(r.stderr, b"TAGSNIP: output file is also standard output: %s\r\n" % shown)
                self.assertEqual(read_file(self.path("f")), b"" if ">>" not in script else b"kept")
        # The input appended to would be read again, lines and all.
        write_file(self.path("in"), b"<b>in</b>")
        r = self.run_sh('exec "$0" "$1" "$2" >> "$1"', self.path("in"), self.path("out"))
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, b"TAGSNIP: input file is also standard output: %s\r\n" % self.path("in").encode())
        self.assertEqual(read_file(self.path("in")), b"<b>in</b>")
        # A pipe shared by both is allowed: the text, then the report.
        write_file(self.path("in"), b"<b>new</b>")
        r = self.run_sh('"$0" "$1" /dev/stdout | cat', self.path("in"))
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, b"new" + report(2))

    @not_under("wine", "the reason is POSIX's text, and wine's server writes no file of it")
    def test_file_size_limit(self):
        # Written at the end by the main thread, or in the background.
        import resource
        limit = 64 * 1024
        for size in (100 * 1024, 8 * 1024 * 1024):
            with self.subTest(size=size):
                write_file(self.path("in"), b"x" * size)
                r = subprocess.run([TAGSNIP, self.path("in"), self.path("out")], capture_output=True,
                                   start_new_session=True,
                                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, b"TAGSNIP: error writing %s: %s\r\n"
                                 % (self.path("out").encode(), why(errno.EFBIG)))
                self.assertEqual(read_file(self.path("out")), b"x" * limit)

    @not_under("wine", "strace would trace wine's own writes")
    @not_under("qemu", "strace would trace qemu's own writes")
    @unittest.skipUnless(shutil.which("strace"), "needs strace (Debian package strace)")
    def test_each_message_and_line_in_one_write(self):
        # Runs sharing standard error (xargs -P) cannot tear a message:
        # each is one write. On a display each progress line is one too.
        log = self.path("trace")
        # A sanitizer build's leak check cannot run under a tracer.
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")

        def writes_to(fd, args, **kw):
            r = subprocess.run(["strace", "-f", "-qq", "-s", "512", "-e", "trace=write", "-e", "signal=none",
                                "-o", log, TAGSNIP] + args, capture_output=True,
                               start_new_session=True, timeout=60, env=env, **kw)
            with open(log) as f:
                return r, [l for l in f if re.search(r"\bwrite\(%d," % fd, l)]
        r, calls = writes_to(2, [self.path("no\x1bsuch"), self.path("out")])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(len(calls), 1, calls)
        r, calls = writes_to(2, [])
        self.assertEqual((r.returncode, len(calls)), (1, 1))
        # The same on a terminal as standard output, one line a write.
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        pid, master = pty.fork()
        if pid == 0:
            try:
                tty.setraw(0)
                os.execvpe("strace", ["strace", "-f", "-qq", "-s", "512", "-e", "trace=write", "-e", "signal=none",
                                     "-o", log, TAGSNIP, self.path("in"), self.path("out")], env)
            finally:
                os._exit(127)
        while True:
            ready, _, _ = select.select([master], [], [], 20)
            try:
                if not ready or not os.read(master, 65536):
                    break
            except OSError:
                break
        _, status = os.waitpid(pid, 0)
        os.close(master)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        with open(log) as f:
            lines = [l for l in f if re.search(r"\bwrite\(1,", l)]
        self.assertEqual([re.search(r'"([^"]*)"', l).group(1) for l in lines],
                         ["%d HTML tags removed\\r\\n" % i for i in (1, 2, 3)] +
                         ["3 HTML codes removed...\\r\\n\\r\\n" + BANNER.decode()])

    @not_under("wine", "names are bytes here, UTF-16 on Windows, and the reasons POSIX's: win_e2e.py checks Windows names")
    def test_names_shown_with_control_bytes_escaped(self):
        for name, shown in [(b"a\x1b]0;owned\x07b", b"a\\x1B]0;owned\\x07b"),
                            (b"c\x1b[2Jd\x7f", b"c\\x1B[2Jd\\x7F"),
                            (b"back\\slash \xc3\xa9", b"back\\slash \xc3\xa9"),
                            (b"line\nbreak", b"line\\x0Abreak"),
                            # 8-bit controls and what is not UTF-8, byte by byte.
                            (b"csi\x9b2J", b"csi\\x9B2J"),
                            (b"c1\xc2\x9b2J", b"c1\\xC2\\x9B2J"),
                            (b"nbsp\xc2\xa0 \xf0\x9f\x98\x80", b"nbsp\xc2\xa0 \xf0\x9f\x98\x80"),
                            (b"over\xc0\xaf long", b"over\\xC0\\xAF long"),
                            (b"sur\xed\xa0\x80", b"sur\\xED\\xA0\\x80"),
                            (b"cut\xe2\x82", b"cut\\xE2\\x82")]:
            with self.subTest(name=name):
                path = os.path.join(self.dir.encode(), name)
                r = subprocess.run([TAGSNIP.encode(), path, b"out"], capture_output=True,
                                   start_new_session=True, cwd=self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, b"TAGSNIP: cannot open input file %s/%s: %s\r\n"
                                 % (self.dir.encode(), shown, why(errno.ENOENT)))


class Mounts(TempDirTest):
    """Mounts made for a test's life, and refusals checked on them."""

    def mount(self, *args):
        """Mounts as asked, for the test's life; skips where it cannot."""
        self.mount_with("mount", *args)

    def mount_with(self, *command):
        """Runs a mount command whose last word is the mount point, and
        unmounts it after the test; skips where it cannot."""
        if os.geteuid() != 0:
            self.skipTest("mounting needs root (CI runs as root)")
        if shutil.which(command[0]) is None:
            self.skipTest("%s is not installed" % command[0])
        r = subprocess.run(list(command), capture_output=True)
        if r.returncode != 0:
            self.skipTest("cannot mount here: %s" % r.stderr.decode(errors="replace").strip())
        self.addCleanup(self.unmount, command[-1])

    def ext4_image(self, name, size):
        """An ext4 file system of size bytes in the file name; skips where
        none can be made."""
        mkfs = shutil.which("mkfs.ext4") or "/sbin/mkfs.ext4"
        if not os.path.exists(mkfs):
            self.skipTest("mkfs.ext4 is not installed (Debian package e2fsprogs)")
        image = self.path(name)
        with open(image, "wb") as f:
            f.truncate(size)
        r = subprocess.run([mkfs, "-q", "-F", image], capture_output=True)
        if r.returncode != 0:
            self.skipTest("mkfs.ext4 failed: %s" % r.stderr.decode(errors="replace").strip())
        return image

    def loop_device(self, image):
        """A loop device over image, for the test's life; skips where none
        can be had."""
        if os.geteuid() != 0:
            self.skipTest("loop devices need root (CI runs as root)")
        r = subprocess.run(["losetup", "--find", "--show", image], capture_output=True)
        if r.returncode != 0:
            self.skipTest("no loop device here: %s" % r.stderr.decode(errors="replace").strip())
        device = r.stdout.decode().strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        return device

    def unmount(self, point):
        r = subprocess.run(["umount", point], capture_output=True)
        if r.returncode != 0:
            subprocess.run(["umount", "-l", point])
            self.fail("cannot unmount %s: %s" % (point, r.stderr.decode(errors="replace").strip()))

    def assert_refused(self, cases, watched, kept):
        """Runs each (script, args, message) in the folder: status 2 and
        the message (None: not looked at) with the input's name where it
        speaks of the input file, else the output's; every watched file as
        it was, and no "new" made. kept is written anew before each."""
        for script, args, message in cases:
            with self.subTest(script=script, args=args):
                write_file(self.path(kept), b"kept")
                before = {n: read_file(self.path(n)) for n in watched}
                r = self.run_sh(script, *args, cwd=self.dir)
                self.assertEqual(r.returncode, 2)
                if message is not None:
                    shown = (args[0] if b"input file" in message else args[1]).encode()
                    self.assertEqual(r.stderr, message % shown)
                for n, data in before.items():
                    self.assertEqual(read_file(self.path(n)), data, n)
                self.assertFalse(os.path.exists(self.path("new")))

    def fuse_mounts(self):
        """src/ shown by bindfs under another owner (own/) and with its
        change times from its modification times (times/); lower/ and
        upper/ merged by fuse-overlayfs (merged/)."""
        for d in ["src", "own", "times", "lower", "upper", "work", "merged"]:
            os.mkdir(self.path(d))
        self.mount_with("bindfs", "-u", "nobody", self.path("src"), self.path("own"))
        self.mount_with("bindfs", "--ctime-from-mtime", self.path("src"), self.path("times"))
        self.mount_with("fuse-overlayfs", "-o", "lowerdir=%s,upperdir=%s,workdir=%s" % (
            self.path("lower"), self.path("upper"), self.path("work")), self.path("merged"))

    def overlay(self, name, *options):
        """lower/, upper/ and work/ under name/, merged at name/m."""
        base = self.path(name)
        for d in ["lower", "upper", "work", "m"]:
            os.makedirs(os.path.join(base, d))
        return base, "lowerdir=%s,upperdir=%s,workdir=%s" % tuple(
            os.path.join(base, d) for d in ["lower", "upper", "work"]) + "".join("," + o for o in options)

    def passfs(self, folder, point, *options):
        """The tests' own file system in user space over folder at point."""
        program = os.environ.get("TAGSNIP_PASSFS")
        if not program:
            self.skipTest("needs the tests' passfs (libfuse 3: Debian package libfuse3-dev)")
        for d in [folder, point]:
            os.makedirs(self.path(d), exist_ok=True)
        command = [program, self.path(folder)]
        for o in options:
            command += ["-o", o]
        self.mount_with(*command, self.path(point))


class Refusals(Mounts):
    """Where the program cannot establish that a run is safe it refuses,
    and a refused run leaves every file as it was."""

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_same_file_through_overlay_and_bind_mounts(self):
        for d in ["lower", "upper", "work", "merged", "bound"]:
            os.mkdir(self.path(d))
        write_file(self.path("upper/f"), b"<p>upper</p>")
        write_file(self.path("lower/g"), b"<p>lower</p>")
        write_file(self.path("upper/h"), b"<p>input</p>")
        self.mount("-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s,workdir=%s" % (
            self.path("lower"), self.path("upper"), self.path("work")), self.path("merged"))
        self.mount("--bind", self.path("upper"), self.path("bound"))
        same = b"TAGSNIP: input and output are the same file: %s\r\n"
        may = b"TAGSNIP: input and output may be the same file: %s\r\n"
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["upper/f", "merged/f"], may),
                ('exec "$0" "$1" "$2"', ["merged/f", "upper/f"], may),
                ('exec "$0" "$1" "$2"', ["merged/g", "lower/g"], may),
                ('exec "$0" "$1" "$2"', ["upper/f", "bound/f"], same),
                ('exec "$0" "$1" "$2" > upper/out', ["upper/h", "merged/out"],
                 b"TAGSNIP: output file may also be standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" >> merged/h', ["upper/h", "new"],
                 b"TAGSNIP: input file may also be standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" 2> upper/err', ["upper/h", "merged/err"], None)],
            watched=["upper/f", "lower/g", "upper/h"], kept="upper/out")
        # The one line of the standard error case, which only it writes.
        self.assertEqual(read_file(self.path("upper/err")),
                         b"TAGSNIP: output file may also be standard error: merged/err\r\n")
        self.assertFalse(os.path.exists(self.path("upper/new")))

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_same_file_through_file_systems_in_user_space(self):
        # They show the file's inode number with an owner, mode or times of
        # their own, or cached.
        self.fuse_mounts()
        write_file(self.path("src/f"), b"<p>src</p>")
        write_file(self.path("src/h"), b"<p>input</p>")
        os.utime(self.path("src/f"), ns=(10**18, 10**18))
        write_file(self.path("merged/m"), b"<p>merged</p>")
        same = b"TAGSNIP: input and output may be the same file: %s\r\n"
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["own/f", "src/f"], same),
                ('exec "$0" "$1" "$2"', ["src/f", "own/f"], same),
                ('exec "$0" "$1" "$2"', ["src/f", "times/f"], same),
                ('exec "$0" "$1" "$2"', ["upper/m", "merged/m"], same),
                ('exec "$0" "$1" "$2"', ["merged/m", "upper/m"], same),
                ('exec "$0" "$1" "$2" >> own/h', ["src/h", "new"],
                 b"TAGSNIP: input file may also be standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" > own/t', ["src/h", "src/t"],
                 b"TAGSNIP: output file may also be standard output: %s\r\n")],
            watched=["src/f", "src/h", "upper/m"], kept="src/t")
        # Another file through the same mount is copied.
        r = run([self.path("own/h"), self.path("src/copy")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("src/copy")), b"input")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_one_inode_number_through_a_file_system_in_user_space_and_another(self):
        # Two tmpfs mounts number their files alike; one seen through
        # bindfs. Nothing proves two files there: refused as may be one,
        # but for an output the run makes itself.
        for d in ["a", "b", "view"]:
            os.mkdir(self.path(d))
        for d in ["a", "b"]:
            self.mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", self.path(d))
        self.mount_with("bindfs", self.path("a"), self.path("view"))
        write_file(self.path("a/x"), b"<p>a file</p>")
        write_file(self.path("b/y"), b"<p>another, longer file</p>")
        if os.stat(self.path("a/x")).st_ino != os.stat(self.path("b/y")).st_ino:
            self.skipTest("these tmpfs mounts number their files apart")
        if os.stat(self.path("view/x")).st_ino != os.stat(self.path("b/y")).st_ino:
            self.skipTest("this bindfs numbers its files itself")
        may = b"TAGSNIP: input and output may be the same file: %s\r\n"
        self.assert_refused([('exec "$0" "$1" "$2"', ["view/x", "b/y"], may),
                             ('exec "$0" "$1" "$2"', ["b/y", "view/x"], may)],
                            watched=["a/x", "b/y"], kept="kept")
        r = run([self.path("b/y"), self.path("view/new")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("a/new")), b"another, longer file")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_one_inode_number_on_two_file_systems_is_two_files(self):
        for d in ["a", "b"]:
            os.mkdir(self.path(d))
            self.mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", self.path(d))
        data = b"<p>same size</p>"
        # The same inode number, size and modification time; a change
        # time of its own, as any two files made apart have.
        for d in ["a", "b"]:
            write_file(self.path(d + "/f"), data)
            os.utime(self.path(d + "/f"), ns=(10**18, 10**18))
            time.sleep(0.05)
        sa, sb = os.stat(self.path("a/f")), os.stat(self.path("b/f"))
        if sa.st_ino != sb.st_ino:
            self.skipTest("these tmpfs mounts number their files apart (%d, %d)" % (sa.st_ino, sb.st_ino))
        r = run([self.path("a/f"), self.path("b/f")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("b/f")), b"same size")
        self.assertEqual(read_file(self.path("a/f")), data)

    def test_refused_run_makes_no_output(self):
        write_file(self.path("in"), b"<b>in</b>")
        # (Under wine a Unix shell's handle has no volume: it may be.)
        also = b"may also be" if under_wine() else b"is also"
        for script, message in [
                ('exec "$0" "$1" "$2" >> "$1"', b"TAGSNIP: input file " + also + b" standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" 2>> "$1"', None)]:
            with self.subTest(script):
                r = self.run_sh(script, self.path("in"), self.path("new"))
                self.assertEqual(r.returncode, 2)
                if message:
                    self.assertEqual(r.stderr, message % self.path("in").encode())
                self.assertFalse(os.path.exists(self.path("new")), "a refused run made its output")
        # The input is checked before the output is opened: an output that
        # cannot be made is not what is reported.
        r = self.run_sh('exec "$0" "$1" "$2" >> "$1"', self.path("in"), self.path("nodir/out"))
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: input file " + also + b" standard output: %s\r\n" % self.path("in").encode()))

    @not_under("wine", "wine's standard error is its own: win_e2e.py checks the same refusal")
    def test_file_that_is_also_standard_error(self):
        # The message goes where standard error goes, and nothing else is
        # written: no text under it, nothing read back.
        write_file(self.path("in"), b"<b>in</b>put")
        out, inp = self.path("out").encode(), self.path("in").encode()
        for script, holds, message in [
                ('exec "$0" "$1" "$2" 2> "$2" >&-', b"", b"output file is also standard error: " + out),
                ('exec "$0" "$1" "$2" 2>> "$2"', b"kept", b"output file is also standard error: " + out),
                ('exec "$0" "$1" /dev/stderr 2>> "$2"', b"kept",
                 b"output file is also standard error: /dev/stderr"),
                ('exec "$0" "$1" "$2" 2>> "$1"', None, b"input file is also standard error: " + inp)]:
            with self.subTest(script):
                write_file(self.path("out"), b"kept")
                r = self.run_sh(script, self.path("in"), self.path("out"))
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                line = b"TAGSNIP: " + message + b"\r\n"
                if holds is None:
                    self.assertEqual(read_file(self.path("in")), b"<b>in</b>put" + line)
                    self.assertEqual(read_file(self.path("out")), b"kept")
                    write_file(self.path("in"), b"<b>in</b>put")
                else:
                    self.assertEqual(read_file(self.path("out")), holds + line)
        # A terminal or pipe shared by both is fine.
        r = self.run_sh('exec "$0" "$1" "$2" 2>&1', self.path("in"), self.path("out"))
        self.assertEqual((r.returncode, r.stdout), (0, report(2)))

    def test_file_system_that_cannot_be_told_refuses(self):
        """The file system query of each stored file fails in turn (the
        system shim): the run is refused naming the file that could not be
        told, or, once the query that failed was not needed, as one file."""
        if "fstat" not in os.environ.get("TAGSNIP_SHIM", ""):
            self.skipTest("needs the program built with the system shim, TAGSNIP_SHIM=fstat")
        self.fuse_mounts()
        write_file(self.path("src/f"), b"<p>src</p>")
        eio = why(errno.EIO)
        for args in [["src/f", "own/f"], ["own/f", "src/f"]]:
            named = set()
            for n in range(1, 12):
                with self.subTest(args=args, n=n):
                    env = dict(os.environ, TAGSNIP_SHIM_FSTATFS=str(n))
                    r = self.run_sh('exec "$0" "$1" "$2"', *args, cwd=self.dir, env=env)
                    self.assertEqual(r.returncode, 2)
                    m = re.fullmatch(rb"TAGSNIP: cannot identify file (.*): (.*)\r\n", r.stderr)
                    if m is None:
                        self.assertEqual(r.stderr, b"TAGSNIP: input and output may be the same file: %s\r\n"
                                         % args[1].encode())
                    else:
                        self.assertEqual(m.group(2), eio)
                        named.add(m.group(1).decode())
                    self.assertEqual(read_file(self.path("src/f")), b"<p>src</p>")
            self.assertEqual(named, set(args), "each file's query blames that file")

    def test_identity_that_cannot_be_had_refuses(self):
        """Each file status query of a run fails in turn (the system shim):
        the run completes, or refuses with every file as it was."""
        if "fstat" not in os.environ.get("TAGSNIP_SHIM", ""):
            self.skipTest("needs the program built with the system shim, TAGSNIP_SHIM=fstat")
        data = b"<p>text</p>"
        write_file(self.path("in"), data)
        seen = set()
        for exists in [False, True]:
            for n in range(1, 40):
                with self.subTest(exists=exists, n=n):
                    if exists:
                        write_file(self.path("out"), b"kept")
                    elif os.path.exists(self.path("out")):
                        os.unlink(self.path("out"))
                    env = dict(os.environ, TAGSNIP_SHIM_FSTAT=str(n))
                    r = self.run_sh('exec "$0" "$1" "$2" > "$3"', self.path("in"), self.path("out"),
                                    self.path("report"), env=env)
                    self.assertEqual(read_file(self.path("in")), data)
                    if r.returncode == 0:
                        self.assertEqual(read_file(self.path("out")), b"text")
                        continue
                    self.assertEqual(r.returncode, 2)
                    m = re.fullmatch(rb"TAGSNIP: (cannot identify file|cannot identify|cannot open input file|"
                                     rb"cannot create output file|cannot tell what holds input file) (.*): (.*)\r\n",
                                     r.stderr)
                    self.assertIsNotNone(m, r.stderr)
                    self.assertEqual(m.group(3), why(errno.EIO))
                    seen.add(m.group(1, 2))
                    if exists:
                        self.assertEqual(read_file(self.path("out")), b"kept")
                    else:
                        self.assertFalse(os.path.exists(self.path("out")), "the new output left behind")
        # Each query blames the file it could not identify.
        names = {b"cannot identify file": {self.path("in").encode(), self.path("out").encode()},
                 b"cannot identify": {b"standard output", b"standard error"},
                 b"cannot tell what holds input file": {self.path("in").encode()}}
        for what, name in seen:
            if what in names:
                self.assertIn(name, names[what])
        for what in names:
            self.assertEqual({n for w, n in seen if w == what}, names[what])

    def test_refusal_keeps_a_file_that_took_the_name(self):
        """Another file takes the new output's name as soon as the run makes
        it, and each file status query fails in turn (the system shim): a
        refusal removes no file but the one it made."""
        if "fstat" not in os.environ.get("TAGSNIP_SHIM", ""):
            self.skipTest("needs the program built with the system shim, TAGSNIP_SHIM=fstat")
        data = b"<p>text</p>"
        write_file(self.path("in"), data)
        out, theirs = self.path("out"), self.path("theirs")
        refused = 0
        for n in range(1, 40):
            with self.subTest(n=n):
                if os.path.exists(out):
                    os.unlink(out)
                write_file(theirs, b"theirs")
                env = dict(os.environ, TAGSNIP_SHIM="fstat,swap", TAGSNIP_SHIM_FSTAT=str(n),
                           TAGSNIP_SHIM_SWAP=theirs)
                r = self.run_sh('exec "$0" "$1" "$2" > "$3"', self.path("in"), out, self.path("report"), env=env)
                self.assertIn(r.returncode, (0, 2), r.stderr)
                self.assertEqual(read_file(self.path("in")), data)
                if os.path.exists(theirs):  # refused before the output was made
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertTrue(os.path.exists(out), "the file that took the name removed")
                self.assertEqual(read_file(out), b"theirs")
                refused += r.returncode == 2
        self.assertGreater(refused, 0, "no run refused after its output was made")


class MountedIdentity(Mounts):
    """One file through two names is refused, and two files that only look
    alike are copied, on the layers people use: overlay copy-ups, numbers
    of its own (xino), metadata copied apart from the data (metacopy),
    file systems in user space with attributes cached or numbers of their
    own, btrfs snapshots, NTFS drives."""

    same = b"TAGSNIP: input and output may be the same file: %s\r\n"

    def assert_copied(self, args, data, cwd=None):
        """The run completes: args[1] holds data without its tags."""
        r = self.run_sh('exec "$0" "$1" "$2"', *args, cwd=cwd or self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""), args)
        self.assertEqual(read_file(os.path.join(cwd or self.dir, args[1])), reference(data)[0])

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_overlay_file_copied_up(self):
        # The layout of Docker and Podman: every layer on one file system.
        for mounter, name in [("mount", "ov"), ("fuse-overlayfs", "fo")]:
            with self.subTest(mounter):
                base, options = self.overlay(name)
                write_file(os.path.join(base, "lower/x.html"), b"<p>lower</p>")
                write_file(os.path.join(base, "lower/y.html"), b"<p>input</p>")
                if mounter == "mount":
                    self.mount("-t", "overlay", "overlay", "-o", options, os.path.join(base, "m"))
                else:
                    self.mount_with("fuse-overlayfs", "-o", options, os.path.join(base, "m"))
                for f in ["x.html", "y.html"]:
                    with open(os.path.join(base, "m", f), "ab") as out:
                        out.write(b"edited")
                if os.stat(os.path.join(base, "m/x.html")).st_ino == os.stat(
                        os.path.join(base, "upper/x.html")).st_ino:
                    self.skipTest("this overlay shows the upper file's own number")
                self.assert_refused([
                        ('exec "$0" "$1" "$2"', [name + "/upper/x.html", name + "/m/x.html"], self.same),
                        ('exec "$0" "$1" "$2"', [name + "/m/x.html", name + "/upper/x.html"], self.same),
                        ('exec "$0" "$1" "$2" >> %s/m/y.html' % name, [name + "/upper/y.html", "new"],
                         b"TAGSNIP: input file may also be standard output: %s\r\n")],
                    watched=[name + "/upper/x.html", name + "/upper/y.html"], kept=name + "/kept")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_overlay_numbers_and_metadata_of_its_own(self):
        # xino: the merged file's number is the lower one's with the layer
        # above it; metacopy: a chmod copies up the metadata alone.
        for options, change in [("xino=on", None), ("metacopy=on", "chmod")]:
            with self.subTest(options):
                name = options.split("=")[0]
                base, o = self.overlay(name, options)
                write_file(os.path.join(base, "lower/x.html"), b"<p>lower</p>")
                self.mount("-t", "overlay", "overlay", "-o", o, os.path.join(base, "m"))
                if change == "chmod":
                    os.chmod(os.path.join(base, "m/x.html"), 0o600)
                self.assert_refused([
                        ('exec "$0" "$1" "$2"', [name + "/m/x.html", name + "/lower/x.html"], self.same)],
                    watched=[name + "/lower/x.html"], kept=name + "/kept")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_attributes_served_from_a_cache(self):
        # bindfs keeps what it was told of a file for a while: an old size.
        for d in ["src", "view"]:
            os.mkdir(self.path(d))
        self.mount_with("bindfs", "-o", "attr_timeout=30,entry_timeout=30",
                        self.path("src"), self.path("view"))
        for args in [["src/f.html", "view/f.html"], ["view/f.html", "src/f.html"]]:
            with self.subTest(args=args):
                write_file(self.path("src/f.html"), b"<p>page</p>")
                os.stat(self.path("view/f.html"))
                with open(self.path("src/f.html"), "ab") as f:
                    f.write(b"<p>more</p>")
                self.assert_refused([('exec "$0" "$1" "$2"', args, self.same)],
                                    watched=["src/f.html"], kept="kept")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_file_systems_that_number_their_files_alike(self):
        # Two mounts that number their files from 2: one number and size
        # for two files; and one folder through two mounts, one file.
        self.passfs("a", "ma")
        self.passfs("b", "mb")
        self.passfs("a", "ma2")
        write_file(self.path("a/page.html"), b"<p>one</p>")
        write_file(self.path("b/page.html"), b"<p>two</p>")
        na, nb = os.stat(self.path("ma/page.html")), os.stat(self.path("mb/page.html"))
        self.assertEqual((na.st_ino, na.st_size), (nb.st_ino, nb.st_size))
        # Nothing proves two files through them: one number may be one.
        self.assert_refused([('exec "$0" "$1" "$2"', ["ma/page.html", "mb/page.html"], self.same),
                             ('exec "$0" "$1" "$2"', ["mb/page.html", "ma/page.html"], self.same),
                             ('exec "$0" "$1" "$2"', ["ma/page.html", "ma2/page.html"], self.same),
                             ('exec "$0" "$1" "$2"', ["ma2/page.html", "a/page.html"], self.same)],
                            watched=["a/page.html", "b/page.html"], kept="kept")
        # A file the run makes is no file opened before it.
        self.assert_copied(["ma/page.html", "mb/new.txt"], b"<p>one</p>")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_btrfs_snapshot_is_another_file(self):
        if shutil.which("mkfs.btrfs") is None and not os.path.exists("/usr/sbin/mkfs.btrfs"):
            self.skipTest("mkfs.btrfs is not installed (Debian package btrfs-progs)")
        image = self.path("btrfs.img")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        mkfs = shutil.which("mkfs.btrfs") or "/usr/sbin/mkfs.btrfs"
        r = subprocess.run([mkfs, "-q", image], capture_output=True)
        if r.returncode != 0:
            self.skipTest("mkfs.btrfs failed: %s" % r.stderr.decode(errors="replace").strip())
        os.mkdir(self.path("fs"))
        self.mount("-o", "loop", image, self.path("fs"))
        btrfs = shutil.which("btrfs") or "/usr/bin/btrfs"
        subprocess.run([btrfs, "-q", "subvolume", "create", self.path("fs/live")], check=True,
                       capture_output=True)
        data = b"<h1>page</h1>restored"
        write_file(self.path("fs/live/page.html"), data)
        subprocess.run([btrfs, "-q", "subvolume", "snapshot", self.path("fs/live"), self.path("fs/snap")],
                       check=True, capture_output=True)
        self.assert_copied(["fs/snap/page.html", "fs/live/page.html"], data)
        self.assertEqual(read_file(self.path("fs/snap/page.html")), data)
        self.assert_refused([('exec "$0" "$1" "$2"', ["fs/snap/page.html", "fs/snap/./page.html"],
                              b"TAGSNIP: input and output are the same file: %s\r\n")],
                            watched=["fs/snap/page.html"], kept="kept")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_two_ntfs_drives_holding_one_folder_copied(self):
        mkntfs = shutil.which("mkntfs") or "/usr/sbin/mkntfs"
        if not os.path.exists(mkntfs) or shutil.which("ntfs-3g") is None:
            self.skipTest("mkntfs or ntfs-3g is not installed (Debian package ntfs-3g)")
        os.mkdir(self.path("site"))
        data = b"<h1>page</h1>converted"
        write_file(self.path("site/page.html"), data)
        for d in ["c", "d"]:
            image = self.path(d + ".img")
            with open(image, "wb") as f:
                f.truncate(8 << 20)
            r = subprocess.run([mkntfs, "-q", "-F", "-f", image], capture_output=True)
            if r.returncode != 0:
                self.skipTest("mkntfs failed: %s" % r.stderr.decode(errors="replace").strip())
            os.mkdir(self.path(d))
            # On a disk of its own, as a drive is: fuseblk.
            self.mount_with("ntfs-3g", self.loop_device(image), self.path(d))
            shutil.copytree(self.path("site"), self.path(d + "/site"))
        sc, sd = os.stat(self.path("c/site/page.html")), os.stat(self.path("d/site/page.html"))
        if (sc.st_ino, sc.st_size) != (sd.st_ino, sd.st_size):
            self.skipTest("these NTFS drives number their files apart")
        self.assert_copied(["c/site/page.html", "d/site/page.html"], data)
        self.assertEqual(read_file(self.path("c/site/page.html")), data)

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_blocking_descriptor_that_answers_eagain_fails(self):
        # It would be ready at once for ever: reported, not waited for.
        self.passfs("backing", "m", "eagain")
        write_file(self.path("in"), b"<p>text</p>")
        r = self.run_sh('exec "$0" "$1" "$2"', "in", "m/out", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: error writing m/out: %s\r\n" % why(errno.EAGAIN)))

    @not_under("wine", "the reason is POSIX's text: win_e2e.py checks Windows's")
    def test_standard_output_that_fails_when_closed(self):
        self.passfs("backing", "m", "flusheio")
        write_file(self.path("in"), b"<p>text</p>")
        r = self.run_sh('exec "$0" "$1" "$2" > m/log', "in", "out", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.EIO)))
        self.assertEqual(read_file(self.path("out")), b"text")


class LayersThatProveNothing(Mounts):
    """Through a file system in user space that works by names, or a
    network one, nothing proves two files: one number, or one size and
    modification time to the second, may be one file, and is refused; an
    output the run makes itself is copied. The storage beneath the input
    is refused as what the run writes; a refused run changes nothing, on
    any layer; room set aside ahead never fails a run where its bytes fit."""

    may = b"TAGSNIP: input and output may be the same file: %s\r\n"

    def sftp_mount(self, folder, point):
        """folder through sshfs at point, served by an SFTP server over a
        local socket (no ssh daemon)."""
        server = "/usr/lib/openssh/sftp-server"
        for tool, package in [("sshfs", "sshfs"), ("socat", "socat")]:
            if shutil.which(tool) is None:
                self.skipTest("%s is not installed (Debian package %s)" % (tool, package))
        if not os.path.exists(server):
            self.skipTest("no SFTP server (Debian package openssh-sftp-server)")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        p = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port, "EXEC:" + server],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (p.terminate(), p.wait()))
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        for d in [folder, point]:
            os.makedirs(self.path(d), exist_ok=True)
        self.mount_with("sshfs", "-o", "directport=%d" % port, "127.0.0.1:" + self.path(folder), self.path(point))

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_sshfs_of_a_local_folder(self):
        # sshfs numbers its files itself and passes whole seconds on.
        self.sftp_mount("dir", "m")
        write_file(self.path("dir/f"), b"<p>page</p>")
        write_file(self.path("dir/in"), b"<p>input</p>")
        self.assertNotEqual(os.stat(self.path("dir/f")).st_ino, os.stat(self.path("m/f")).st_ino)
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["m/f", "dir/f"], self.may),
                ('exec "$0" "$1" "$2"', ["dir/f", "m/f"], self.may),
                ('exec "$0" "$1" "$2" > dir/t', ["dir/in", "m/t"],
                 b"TAGSNIP: output file may also be standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" >> m/in', ["dir/in", "new"],
                 b"TAGSNIP: input file may also be standard output: %s\r\n")],
            watched=["dir/f", "dir/in"], kept="dir/t")
        r = self.run_sh('exec "$0" "$1" "$2"', "dir/f", "m/new.txt", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("dir/new.txt")), b"page")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_gocryptfs_plain_file_and_its_cipher(self):
        # One inode under two names: the plain one and the cipher one.
        if shutil.which("gocryptfs") is None:
            self.skipTest("gocryptfs is not installed (Debian package gocryptfs)")
        for d in ["c", "p"]:
            os.mkdir(self.path(d))
        write_file(self.path("pass"), b"secret\n")
        r = subprocess.run(["gocryptfs", "-init", "-q", "-passfile", self.path("pass"), self.path("c")],
                           capture_output=True)
        if r.returncode != 0:
            self.skipTest("gocryptfs -init failed: %s" % r.stderr.decode(errors="replace").strip())
        self.mount_with("gocryptfs", "-q", "-passfile", self.path("pass"), self.path("c"), self.path("p"))
        write_file(self.path("p/f"), b"<p>plain</p>")
        cipher = [n for n in os.listdir(self.path("c")) if not n.startswith("gocryptfs.")]
        self.assertEqual(len(cipher), 1)
        self.assert_refused([('exec "$0" "$1" "$2"', ["p/f", "c/" + cipher[0]], self.may),
                             ('exec "$0" "$1" "$2"', ["c/" + cipher[0], "p/f"], self.may)],
                            watched=["p/f", "c/" + cipher[0]], kept="kept")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_mergerfs_without_attributes(self):
        # Numbers of its own, and no extended attribute at all (ENODATA).
        if shutil.which("mergerfs") is None:
            self.skipTest("mergerfs is not installed (Debian package mergerfs)")
        for d in ["b", "m"]:
            os.mkdir(self.path(d))
        self.mount_with("mergerfs", "-o", "xattr=noattr", self.path("b"), self.path("m"))
        write_file(self.path("b/f"), b"<p>branch</p>")
        write_file(self.path("in"), b"<p>input</p>")
        self.assert_refused([('exec "$0" "$1" "$2"', ["m/f", "b/f"], self.may),
                             ('exec "$0" "$1" "$2"', ["b/f", "m/f"], self.may)],
                            watched=["b/f"], kept="kept")
        # A new output there, and standard output there, are fine.
        r = self.run_sh('exec "$0" "$1" "$2" > m/log', "in", "m/new.txt", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("b/new.txt")), b"input")
        self.assertTrue(read_file(self.path("b/log")).startswith(b"1 HTML tags removed\r\n"))

    @not_under("wine", "loop devices are the POSIX program's alone")
    def test_storage_beneath_the_input(self):
        # The image of the file system that holds the input, and its loop
        # device, are refused as what the run writes.
        image = self.ext4_image("img", 8 << 20)
        device = self.loop_device(image)
        for d in ["m", "ov", "view"]:
            os.mkdir(self.path(d))
        self.mount(device, self.path("m"))
        write_file(self.path("m/inside"), b"<p>inside</p>")
        # An overlay whose layers are on it, and a bindfs view of it.
        for d in ["lower", "upper", "work"]:
            os.mkdir(self.path("m/" + d))
        write_file(self.path("m/lower/page"), b"<p>page</p>")
        self.mount("-t", "overlay", "overlay", "-o", "lowerdir=%s,upperdir=%s,workdir=%s" % tuple(
            self.path("m/" + d) for d in ["lower", "upper", "work"]), self.path("ov"))
        self.mount_with("bindfs", self.path("m"), self.path("view"))
        holds = b"TAGSNIP: output file holds the file system of the input: %s\r\n"
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["m/inside", "img"], holds),
                ('exec "$0" "$1" "$2"', ["m/inside", device], holds),
                ('exec "$0" "$1" "$2"', [device, "img"], holds),
                ('exec "$0" "$1" "$2"', ["ov/page", "img"], holds),
                ('exec "$0" "$1" "$2"', ["view/inside", "img"], holds),
                ('exec "$0" "$1" "$2" >> img', ["m/inside", "new"],
                 b"TAGSNIP: standard output holds the file system of input file %s\r\n")],
            watched=["img", "m/inside"], kept="kept")
        # Another file beside the image is written.
        r = self.run_sh('exec "$0" "$1" "$2"', "m/inside", "beside", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("beside")), b"inside")
        # A disk in use is never written, whatever the input.
        write_file(self.path("in"), b"<p>in</p>")
        r = self.run_sh('exec "$0" "$1" "$2"', "in", device, cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: cannot create output file %s: %s\r\n" % (device.encode(), why(errno.EBUSY))))

    @not_under("wine", "loop devices are the POSIX program's alone")
    def test_image_beneath_the_input_deleted_but_linked(self):
        # The loop device's name for its file is gone: its number tells it.
        image = self.ext4_image("img", 8 << 20)
        device = self.loop_device(image)
        os.mkdir(self.path("m"))
        self.mount(device, self.path("m"))
        write_file(self.path("m/inside"), b"<p>inside</p>")
        os.link(image, self.path("other"))
        os.unlink(image)
        self.assert_refused([('exec "$0" "$1" "$2"', ["m/inside", "other"],
                              b"TAGSNIP: output file holds the file system of the input: %s\r\n")],
                            watched=["other", "m/inside"], kept="kept")
        r = self.run_sh('exec "$0" "$1" "$2"', "m/inside", "beside", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_overlay_refused_run_copies_nothing_up(self):
        base, options = self.overlay("ov")
        write_file(os.path.join(base, "lower/f.html"), b"<p>lower</p>")
        write_file(os.path.join(base, "lower/a.html"), b"<p>page</p>")
        self.mount("-t", "overlay", "overlay", "-o", options, os.path.join(base, "m"))
        write_file(os.path.join(base, "lower/ro.txt"), b"a read-only file", mode=0o444)
        write_file(self.path("in"), b"<p>in</p>")
        self.assert_refused([('exec "$0" "$1" "$2"', ["ov/lower/f.html", "ov/m/f.html"], self.may),
                             ('exec "$0" "$1" "$2"', ["in", "ov/m/ro.txt"],
                              b"TAGSNIP: cannot create output file %%s: %s\r\n" % why(errno.EACCES))],
                            watched=["ov/lower/f.html", "ov/lower/ro.txt"], kept="kept")
        for f in ["f.html", "ro.txt"]:
            self.assertFalse(os.path.exists(os.path.join(base, "upper", f)), "copied up for a refused run")
        # Within one overlay whose layers share a file system, two numbers
        # are two files: a copy with the same size and times is written.
        subprocess.run(["cp", "-p", os.path.join(base, "m/a.html"), os.path.join(base, "m/copy.html")],
                       check=True)
        r = self.run_sh('exec "$0" "$1" "$2"', "ov/m/a.html", "ov/m/copy.html", cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(os.path.join(base, "m/copy.html")), b"page")
        self.assertEqual(read_file(os.path.join(base, "m/a.html")), b"<p>page</p>")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_new_name_that_a_daemon_maps_onto_a_file(self):
        # Its exclusive create "makes" a link to the input: no new file.
        self.passfs("backing", "m", "linkcreate=/in")
        write_file(self.path("backing/in"), b"<p>in</p>")
        self.assert_refused([('exec "$0" "$1" "$2"', ["m/in", "m/new"], self.may)],
                            watched=["backing/in"], kept="kept")

    @not_under("wine", "the room is set aside by the POSIX program alone")
    def test_two_runs_and_a_copy_at_once_on_a_nearly_full_disk(self):
        # Each output, and the copy beside them, fits; the room set aside
        # ahead of the writes must not take what the others need.
        image = self.ext4_image("disk.img", 32 << 20)
        os.mkdir(self.path("d"))
        self.mount("-o", "loop", image, self.path("d"))
        data = (b"plain text without a tag " * 40 + b"\n") * 2700  # 2.7 MB
        write_file(self.path("in"), data)
        write_file(self.path("copy"), bytes(512 << 10))
        free = os.statvfs(self.path("d"))
        fill = free.f_bavail * free.f_frsize - (6 << 20)
        if fill > 0:
            write_file(self.path("d/fill"), bytes(fill))
        runs = [subprocess.Popen([TAGSNIP, self.path("in"), self.path("d/out%d" % i)], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for i in range(2)]
        runs.append(subprocess.Popen(["cat", self.path("copy")], stdout=open(self.path("d/copy"), "wb"),
                                     stderr=subprocess.PIPE))
        for p in runs:
            _, err = p.communicate(timeout=60)
            self.assertEqual((p.returncode, err), (0, b""))
        want = data.replace(b"\n", b"\r\n")
        for i in range(2):
            self.assertEqual(read_file(self.path("d/out%d" % i)), want)


class MarksAndWaits(Mounts):
    """Nothing is written into a file to tell it apart, and nothing waits
    on its file system's daemon for that: not an extended attribute, not a
    time set back; a handle that is never written is never written to; a
    stored file that answers EAGAIN is not waited for; the input is never
    the pipe the run writes into."""

    def test_stalled_attribute_calls_never_waited_for(self):
        # Every call on an extended attribute there waits a minute: the
        # run, with every file and standard stream on it, makes none.
        self.passfs("slow", "m", "stallxattr")
        write_file(self.path("slow/in"), b"<p>in</p>")
        write_file(self.path("slow/out"), b"kept")
        r = self.run_sh('exec "$0" "$1" "$2" >> m/log 2>> m/err', "m/in", "m/out", cwd=self.dir, timeout=30)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("slow/out")), b"in")
        self.assertEqual(read_file(self.path("slow/err")), b"")

    def test_standard_error_file_left_as_it_was(self):
        # A file system that takes an attribute for a change of the data,
        # and one where another program writes at each: standard error's
        # file keeps its bytes and its times.
        for option in ["xattrtouch", "xattrgrow"]:
            with self.subTest(option):
                self.passfs(option, option + "-m", option)
                log = self.path(option + "/log")
                write_file(log, b"old\n")
                os.utime(log, ns=(10**18, 10**18))
                before = os.stat(log)
                write_file(self.path("in"), b"<p>in</p>")
                r = self.run_sh('exec "$0" "$1" "$2" 2>> "$3"', "in", "out", option + "-m/log", cwd=self.dir)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(read_file(log), b"old\n")
                after = os.stat(log)
                self.assertEqual((after.st_mtime_ns, after.st_ctime_ns), (before.st_mtime_ns, before.st_ctime_ns))
                self.assertEqual([a for a in os.listxattr(log) if "tagsnip" in a], [])

    def test_handle_open_only_for_reading_not_marked(self):
        # An overlay copies a file up for a mark: a standard handle that
        # nothing is written through is left alone.
        base, options = self.overlay("ov")
        write_file(os.path.join(base, "lower/x.html"), b"<p>lower</p>")
        self.mount("-t", "overlay", "overlay", "-o", options, os.path.join(base, "m"))
        write_file(self.path("in"), b"<p>in</p>")
        r = self.run_sh('exec "$0" "$1" "$2" 2< ov/m/x.html', "in", "out", cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(base, "upper/x.html")), "copied up for a mark")

    def test_stored_file_that_answers_eagain_is_not_waited_for(self):
        # Non-blocking by whoever opened it, but poll finds a file ready
        # at once, for ever.
        self.passfs("backing", "m", "eagain")
        write_file(self.path("in"), b"<p>text</p>")
        fd = os.open(self.path("m/log"), os.O_WRONLY | os.O_CREAT | os.O_NONBLOCK, 0o644)
        try:
            r = run([self.path("in"), self.path("out")], stdout=fd)
        finally:
            os.close(fd)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: error writing standard output: %s\r\n" % why(errno.EAGAIN)))


class OutputRoom(Mounts):
    """Room set aside ahead of the output's writes is given back at its
    close, where it was set aside and where a reserve that failed for want
    of room set aside part of it."""

    @not_under("wine", "the room is set aside by the POSIX program alone")
    def test_nothing_left_set_aside_on_a_nearly_full_disk(self):
        image = self.ext4_image("disk.img", 48 << 20)
        os.mkdir(self.path("d"))
        self.mount("-o", "loop", image, self.path("d"))
        data = b"plain text, no tag in it\n" * 120000  # 3 MB
        write_file(self.path("in"), data)
        free = os.statvfs(self.path("d"))
        left = free.f_bavail * free.f_frsize
        want = data.replace(b"\n", b"\r\n")
        # Room for the output and a little: not for the output and the
        # reserve ahead.
        fill = left - len(want) - (600 << 10)
        if fill > 0:
            write_file(self.path("d/fill"), bytes(fill))
        r = run([self.path("in"), self.path("d/out")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        st = os.stat(self.path("d/out"))
        self.assertEqual(read_file(self.path("d/out")), want)
        # Blocks of 4 KiB: at most one past the end.
        self.assertLessEqual(st.st_blocks * 512, (st.st_size + 8191) // 4096 * 4096,
                             "room left set aside past the output's end")


class InputOnItsOwnPipe(TempDirTest):
    """The input as the pipe that standard output or error goes to: the run
    would hold open the end it waits for the end of, for ever."""

    @not_under("wine", "wine's server opens the file, so /dev/stdout is the server's own")
    def test_refused(self):
        rd, wr = os.pipe()
        try:
            r = run(["/dev/stdout", self.path("out")], stdout=wr)
        finally:
            os.close(wr)
            os.close(rd)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: input file is also standard output: /dev/stdout\r\n"))
        self.assertFalse(os.path.exists(self.path("out")))
        os.mkfifo(self.path("fifo"))
        for redirect, stream in [("1<>", "output"), ("2<>", "error")]:
            with self.subTest(redirect):
                r = self.run_sh('exec "$0" "$1" "$2" %s"$1"' % redirect, self.path("fifo"), self.path("out"))
                self.assertEqual(r.returncode, 2)
                if stream == "output":
                    self.assertEqual(r.stderr, b"TAGSNIP: input file is also standard output: %s\r\n"
                                     % self.path("fifo").encode())
                self.assertFalse(os.path.exists(self.path("out")))


class SharedDevices(TempDirTest):
    """A device given as both input and output loses nothing: it runs; a
    pipe given as both would read its own output back for ever."""

    def test_null_device_as_both(self):
        r = run(["/dev/null", "/dev/null"])
        self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", report(0)))

    @not_under("wine", "wine opens a Unix device node as a file of its own")
    def test_disk_as_both_refused_through_any_node(self):
        # A block device keeps what is written: one disk through two nodes
        # is one, refused untouched.
        if os.geteuid() != 0 or shutil.which("losetup") is None:
            self.skipTest("needs root and losetup (Debian package mount)")
        image = self.path("disk.img")
        data = b"<p>disk</p>" * 100
        write_file(image, data + bytes(4096 - len(data) % 4096))
        r = subprocess.run(["losetup", "--find", "--show", image], capture_output=True)
        if r.returncode != 0:
            self.skipTest("no loop device here: %s" % r.stderr.decode(errors="replace").strip())
        disk = r.stdout.decode().strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", disk])
        st = os.stat(disk)
        os.mknod(self.path("node"), stat.S_IFBLK | 0o600, st.st_rdev)
        for other in [disk, self.path("node")]:
            with self.subTest(other):
                r = run([disk, other])
                self.assertEqual((r.returncode, r.stderr),
                                 (2, b"TAGSNIP: input and output are the same file: %s\r\n" % other.encode()))
                self.assertEqual(read_file(image)[:len(data)], data)

    @not_under("wine", "a Unix FIFO is a pipe without a number to Windows")
    def test_fifo_as_both_refused(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        # Held open both ways, so that neither open waits.
        held = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, held)
        r = run([fifo, fifo])
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: input and output are the same file: %s\r\n" % fifo.encode()))


def run_in_pty(args, term, stdout_path=None, before=None):
    """Runs tagsnip with a pseudo-terminal as its controlling terminal (and
    as its standard output unless stdout_path is given); returns what the
    terminal received and the exit status."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            tty.setraw(0)  # no output processing: see the bytes as written
            if stdout_path is not None:
                fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(fd, 1)
            env = dict(os.environ)
            env.pop("TERM", None)
            if term is not None:
                env["TERM"] = term
            if before is not None:  # a shell command first, on the same terminal
                os.execve("/bin/sh", ["sh", "-c", before + '; exec "$@"', "sh", TAGSNIP] + args, env)
            os.execve(TAGSNIP, [TAGSNIP] + args, env)
        finally:
            os._exit(127)
    got = read_ready(master, 10)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return got, os.waitstatus_to_exitcode(status)


class TerminalInput(TempDirTest):
    @not_under("wine", "wine draws its console on the terminal itself")
    def test_stdin_on_the_terminal_that_is_also_standard_output(self):
        # Only a regular file that is also standard output is refused: a
        # terminal read and written is fine.
        pid, master = pty.fork()
        if pid == 0:
            try:
                env = dict(os.environ, TERM="dumb")
                os.execve(TAGSNIP, [TAGSNIP, "/dev/stdin", self.path("out")], env)
            finally:
                os._exit(127)
        os.write(master, b"a<b>c\n\x04")
        got = read_ready(master, 20)
        _, status = os.waitpid(pid, 0)
        os.close(master)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, got)
        self.assertIn(b"1 HTML codes removed...", got)
        self.assertEqual(read_file(self.path("out")), b"ac\r\n")


class TypedAhead(TempDirTest):
    @not_under("wine", "wine's server opens the file, so /dev/stdin is the server's own")
    def test_keys_after_the_ctrl_z_stay_for_the_shell(self):
        # Lines typed ahead on the terminal: the program reads up to the
        # line with the Ctrl-Z, and what follows it is the shell's.
        pid, master = pty.fork()
        if pid == 0:
            try:
                # Ctrl-Z a character of the input, not the suspend key; no echo.
                attrs = termios.tcgetattr(0)
                attrs[3] &= ~termios.ECHO
                attrs[6][termios.VSUSP] = b"\x00"
                termios.tcsetattr(0, termios.TCSANOW, attrs)
                os.write(1, b"set\n")  # the keys may come now
                env = dict(os.environ, TERM="dumb")
                os.execve("/bin/sh", ["sh", "-c", '"$0" /dev/stdin "$1" > /dev/null; read x; echo "left: [$x]"',
                                      TAGSNIP, self.path("out")], env)
            finally:
                os._exit(127)
        seen, deadline = b"", time.monotonic() + 20
        while b"set" not in seen and time.monotonic() < deadline:
            seen += read_ready(master, 0.1)
        os.write(master, b"a<b>c\x1a\nfor the shell\n")
        got, deadline = b"", time.monotonic() + 20
        while b"left:" not in got and time.monotonic() < deadline:
            got += read_ready(master, 0.1)
        if b"left:" not in got:  # the shell's line was taken: give it another
            os.write(master, b"\n")
        got += read_ready(master, 5)
        _, status = os.waitpid(pid, 0)
        os.close(master)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, got)
        self.assertIn(b"left: [for the shell]", got)
        self.assertEqual(read_file(self.path("out")), b"ac")


class Console(TempDirTest):
    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_clear_and_line_at_every_lt(self):
        write_file(self.path("in"), b"a<b>c<d>e")
        for term, clear in [("vt52", VT52_CLEAR), ("screen", SCREEN_CLEAR),
                            ("no-such-terminal", ANSI_CLEAR), (None, ANSI_CLEAR), ("dumb", b"")]:
            with self.subTest(term=term):
                shown, status = run_in_pty([self.path("in"), self.path("out")], term)
                self.assertEqual(status, 0)
                want = (clear + b"1 HTML tags removed\r\n" + clear + b"2 HTML tags removed\r\n" +
                        clear + b"2 HTML codes removed...\r\n\r\n" + BANNER)
                self.assertEqual(shown, want)
                self.assertEqual(read_file(self.path("out")), b"ace")

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_whole_clear_with_its_padding(self):
        # vt100's clear has a delay, sent as padding bytes: all of them, as
        # tput sends them on the same terminal.
        write_file(self.path("in"), b"a<b>c")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "vt100",
                                   before="tput clear; printf SEP")
        self.assertEqual(status, 0)
        clear, _, rest = shown.partition(b"SEP")
        self.assertGreater(len(clear), 64)
        self.assertEqual(rest, clear + b"1 HTML tags removed\r\n" + clear +
                         b"1 HTML codes removed...\r\n\r\n" + BANNER)

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    @unittest.skipUnless(shutil.which("tic") and shutil.which("strace"), "needs tic and strace (Debian packages ncurses-bin, strace)")
    def test_padding_made_by_waiting_waited_once(self):
        # A terminal without a pad character (npc) is padded by waiting:
        # the program waits 0.3 s once, where the clear is learned, never
        # twice; each clear sends the sequence. Counted in the waits asked
        # for, not timed.
        if RUNNER:
            self.skipTest("strace sees the runner's waits")
        source = self.path("padded.src")
        with open(source, "w") as f:
            f.write("padded|a terminal whose clear is padded by a wait,\n"
                    "\tam, npc, cols#80, lines#24, clear=\\E[H\\E[2J$<300/>,\n")
        subprocess.run(["tic", "-o", self.path("terminfo"), source], check=True, capture_output=True)
        write_file(self.path("in"), b"a<b>c")
        trace = self.path("trace")
        shown, status = run_in_pty(
            [self.path("in"), self.path("out")], "padded",
            # (LeakSanitizer cannot run under strace: a sanitized build
            # runs without it.)
            before="TERMINFO=%s; ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0; "
                   "export TERMINFO ASAN_OPTIONS; exec strace -f -qq -o %s -e trace=nanosleep,clock_nanosleep "
                   '"$@"' % (shlex.quote(self.path("terminfo")), shlex.quote(trace)))
        self.assertEqual(status, 0)
        self.assertEqual(shown, ANSI_CLEAR + b"1 HTML tags removed\r\n" + ANSI_CLEAR +
                         b"1 HTML codes removed...\r\n\r\n" + BANNER)
        waits = re.findall(r"tv_sec=0, tv_nsec=300000000", read_file(trace).decode())
        self.assertEqual(len(waits), 1, read_file(trace).decode())

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_empty_input_clears_once(self):
        write_file(self.path("in"), b"")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm")
        self.assertEqual(status, 0)
        self.assertEqual(shown, XTERM_CLEAR + b"0 HTML codes removed...\r\n\r\n" + BANNER)

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_redirected_stdout_gets_no_control_codes(self):
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm",
                                   stdout_path=self.path("report"))
        self.assertEqual(status, 0)
        # The display is still cleared; it shows nothing else.
        self.assertTrue(shown.startswith(XTERM_CLEAR), shown)
        self.assertEqual(shown.replace(XTERM_CLEAR, b""), b"")
        self.assertEqual(read_file(self.path("report")), report(3))

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_null_device_buffered_like_a_file(self):
        # Nothing is shown on it, so the display is cleared at the block's
        # "<" and at the end, not at every "<" as it would be for a device
        # that shows its lines.
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm",
                                   stdout_path=os.devnull)
        self.assertEqual((status, shown), (0, XTERM_CLEAR * 2))
        self.assertEqual(read_file(self.path("out")), b"123")

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_usage_does_not_clear(self):
        shown, status = run_in_pty([], "xterm")
        self.assertEqual(status, 1)
        self.assertEqual(shown, USAGE)

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_error_does_not_clear(self):
        shown, status = run_in_pty([self.path("missing"), self.path("out")], "xterm")
        self.assertEqual(status, 2)
        self.assertEqual(shown, b"TAGSNIP: cannot open input file %s: %s\r\n"
                         % (self.path("missing").encode(), why(errno.ENOENT)))




class ConsoleOwnership(TempDirTest):
    """The terminal is cleared only when it is the program's, and once it
    is looked up it stays so for the run."""

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_clears_survive_a_limit_of_16_open_files(self):
        # The terminal is opened once for the run, not at every clear.
        write_file(self.path("in"), b"<" * 40 + b">x")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm", before="ulimit -n 16")
        self.assertEqual(status, 0)
        self.assertEqual(shown, b"".join(XTERM_CLEAR + b"%d HTML tags removed\r\n" % i for i in range(1, 41)) +
                         XTERM_CLEAR + b"40 HTML codes removed...\r\n\r\n" + BANNER)
        self.assertEqual(shown.count(XTERM_CLEAR), 41)

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    @unittest.skipUnless(shutil.which("tic"), "needs tic (Debian package ncurses-bin)")
    def test_hard_copy_terminal_gets_no_clear(self):
        source = self.path("hardcopy.src")
        with open(source, "w") as f:
            f.write("hardcopy|a printing terminal,\n\tam, hc, cols#132, clear=\\E[H\\E[2J,\n")
        subprocess.run(["tic", "-o", self.path("terminfo"), source], check=True, capture_output=True)
        write_file(self.path("in"), b"a<b>c<d>e")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "hardcopy",
                                   before="TERMINFO=%s; export TERMINFO" % shlex.quote(self.path("terminfo")))
        self.assertEqual(status, 0)
        self.assertEqual(shown, b"1 HTML tags removed\r\n2 HTML tags removed\r\n"
                         b"2 HTML codes removed...\r\n\r\n" + BANNER)

    @not_under("wine", "wine opens the files in its server, and draws its console on the terminal itself")
    def test_terminal_named_as_a_file_never_becomes_the_controlling_one(self):
        # A run without a controlling terminal (a new session: its leader)
        # opening a terminal must not acquire it: no clear goes to it, and
        # the run's end does not hang it up for the others that have it open.
        # (Linux gives none to an open for writing only; other systems may.)
        env = dict(os.environ, TERM="xterm")
        for which in ("output", "input"):
            with self.subTest(which):
                master, slave = os.openpty()
                try:
                    attrs = termios.tcgetattr(slave)
                    attrs[1] &= ~termios.OPOST  # the bytes as written
                    attrs[3] &= ~(termios.ECHO | termios.ECHONL)  # lines read, not shown
                    termios.tcsetattr(slave, termios.TCSANOW, attrs)
                    name = os.ttyname(slave)
                    if which == "output":
                        write_file(self.path("in"), b"a<b>c<d>e\n")
                        args, want_shown = [self.path("in"), name], b"ace\r\n"
                    else:
                        os.write(master, b"a<b>c<d>e\n\x04")  # a line, then the end of input
                        args, want_shown = [name, self.path("out")], b""
                    r = run(args, env=env)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(r.stdout, report(2))
                    if which == "input":
                        self.assertEqual(read_file(self.path("out")), b"ace\r\n")
                    self.assertEqual(read_ready(master), want_shown)
                    os.write(slave, b"still open")  # fails (EIO) on a terminal hung up
                    self.assertEqual(read_ready(master), b"still open")
                finally:
                    os.close(slave)
                    os.close(master)

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_paused_terminal_does_not_stop_a_run_on_files(self):
        # The terminal paused (Ctrl-S) takes nothing: a run whose files and
        # standard output are files goes on, as cat would, and owes its
        # clears; the last is given up after a while. Resumed, the terminal
        # shows whole clears only.
        write_file(self.path("in"), b"a<b>c\n" * 20000)
        pid, master = pty.fork()
        if pid == 0:
            try:
                tty.setraw(0)
                attrs = termios.tcgetattr(0)
                attrs[0] |= termios.IXON  # Ctrl-Q resumes it
                termios.tcsetattr(0, termios.TCSANOW, attrs)
                termios.tcflow(0, termios.TCOOFF)
                fd = os.open(self.path("lines"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                os.dup2(fd, 1)
                os.execve(TAGSNIP, [TAGSNIP, self.path("in"), self.path("out")], dict(os.environ, TERM="xterm"))
            finally:
                os._exit(127)
        try:
            deadline = time.monotonic() + 60
            while os.waitpid(pid, os.WNOHANG) == (0, 0):
                self.assertLess(time.monotonic(), deadline, "the run waits on the paused terminal")
                time.sleep(0.05)
            os.write(master, b"\x11")
            shown = read_ready(master, 1)
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            os.close(master)
        self.assertEqual(read_file(self.path("out")), b"ac\r\n" * 20000)
        self.assertEqual(read_file(self.path("lines")), report(20000))
        self.assertEqual(shown, XTERM_CLEAR * (len(shown) // len(XTERM_CLEAR)))

    @not_under("wine", "wine draws its console on the terminal itself: win_e2e.py reads the screen in tmux")
    def test_clears_go_on_after_the_display_failed(self):
        # A display that fails every write (/dev/full) shows no line; the
        # terminal is still cleared at every "<" and at the end.
        write_file(self.path("in"), b"<a>" * 50 + b"x")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm", stdout_path="/dev/full")
        self.assertEqual(status, 2)
        self.assertEqual(shown, XTERM_CLEAR * 51 + b"TAGSNIP: error writing standard output: %s\r\n"
                         % why(errno.ENOSPC))
        self.assertEqual(read_file(self.path("out")), b"x")


@unittest.skipUnless(shutil.which("bash"), "needs bash (Debian package bash)")
class JobControl(TempDirTest):
    """Runs from an interactive shell with job control on a pseudo-terminal:
    only the job in the foreground clears the terminal; one in the
    background neither clears another's screen nor stops for it."""

    def start_shell(self, keep=()):
        """An interactive bash on a new pseudo-terminal, in the test's
        folder, with the descriptors keep; its pid and the terminal's master."""
        pid, master = pty.fork()
        if pid == 0:
            try:
                env = dict(os.environ, TERM="xterm", PS1="$ ", T=TAGSNIP, HISTFILE="/dev/null")
                for fd in keep:
                    os.set_inheritable(fd, True)
                os.chdir(self.dir)
                os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "--noediting", "-i"], env)
            finally:
                os._exit(127)
        return pid, master

    def end_shell(self, pid, master, got=b""):
        """Types exit into the shell; all that the terminal showed."""
        os.write(master, b"exit\n")
        got = bytearray(got)
        exits = 1
        while True:
            # A stopped job keeps the shell from its first exit: a second
            # one hangs the job up.
            chunk = read_ready(master, wait=20)
            got += chunk
            if not chunk:
                if exits == 2:
                    break
                os.write(master, b"exit\n")
                exits += 1
            elif b"$ exit\r\n" in got and not got.endswith(b"$ "):
                break
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        os.close(master)
        return bytes(got)

    def shell(self, lines):
        """Types lines into a new interactive bash; returns what the
        terminal showed."""
        pid, master = self.start_shell()
        os.write(master, "".join(l + "\n" for l in lines).encode())
        return self.end_shell(pid, master)

    @not_under("wine", "wine draws its console on the terminal itself")
    def test_only_the_foreground_job_clears(self):
        data = b"<a>1<b>2<c>3"
        write_file(self.path("in"), data)
        for name, stty, run_as, clears in [
                ("background, stty tostop", "stty tostop", ' & wait "$!"', False),
                ("background", "stty -tostop", ' & wait "$!"', False),
                ("foreground", "stty tostop", "", True)]:
            with self.subTest(name):
                for f in ("out", "log"):
                    if os.path.exists(self.path(f)):
                        os.unlink(self.path(f))
                shown = self.shell([stty, '"$T" in out > log 2>&1' + run_as + '; echo "status=$?"'])
                self.assertIn(b"status=0\r\n", shown)
                self.assertEqual(XTERM_CLEAR in shown, clears, shown)
                self.assertEqual(read_file(self.path("log")), report(3))
                self.assertEqual(read_file(self.path("out")), b"123")


    @not_under("wine", "wine draws its console on the terminal itself")
    def test_brought_to_the_foreground_it_clears_again(self):
        # Started in the background on a pipe's input: its first "<" is
        # read there, uncleared; after fg the clear it owes is made, and
        # the last.
        rd, wr = os.pipe()
        pid, master = self.start_shell(keep=[rd])
        os.close(rd)
        got = bytearray()

        def until(what, why):
            deadline = time.monotonic() + 30
            while not what():
                if time.monotonic() > deadline:
                    self.fail(why + ":\n" + bytes(got).decode(errors="replace"))
                got.extend(read_ready(master, wait=0.05))

        def blocked_in_read(job):
            # Asleep in the next read, its first block done with (where the
            # system does not say where it sleeps, asleep at all).
            with open("/proc/%d/stat" % job) as f:
                state = f.read().rpartition(")")[2].split()[0]
            with open("/proc/%d/wchan" % job) as f:
                where = f.read()
            return state == "S" and ("pipe_read" in where or where == "0")

        try:
            os.write(master, b'stty tostop; "$T" /dev/stdin out <&%d > log 2>&1 & echo "job=$!"\n' % rd)
            until(lambda: re.search(rb"job=(\d+)\r\n", got), "no job started")
            job = int(re.search(rb"job=(\d+)\r\n", got).group(1))
            os.write(wr, b"<a>1")
            until(lambda: fcntl.ioctl(wr, termios.FIONREAD, b"\0\0\0\0") == b"\0\0\0\0", "input not read")
            until(lambda: blocked_in_read(job), "the job did not read on")
            before = len(got)
            os.write(master, b"fg\n")
            until(lambda: os.tcgetpgrp(master) == job, "the job is not in the foreground")
            os.write(wr, b"<b>2")
        finally:
            os.close(wr)
        until(lambda: got.endswith(b"$ "), "the job did not end")
        os.write(master, b'echo "status=$?"\n')
        shown = self.end_shell(pid, master, got)
        self.assertIn(b"status=0\r\n", shown)
        self.assertNotIn(XTERM_CLEAR, shown[:before])
        self.assertEqual(shown[before:].count(XTERM_CLEAR), 2, shown)
        self.assertEqual(read_file(self.path("log")), report(2))
        self.assertEqual(read_file(self.path("out")), b"12")

    @not_under("wine", "wine draws its console on the terminal itself")
    def test_not_the_first_process_of_its_job_still_clears(self):
        # The job's process group is the first process's (cat's): the
        # terminal is the program's as long as that group is in front.
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        shown = self.shell(['cat in | "$T" /dev/stdin out > log; echo "status=$?"'])
        self.assertIn(b"status=0\r\n", shown)
        self.assertIn(XTERM_CLEAR, shown)
        self.assertEqual(read_file(self.path("log")), report(3))


@unittest.skipUnless(shutil.which("tmux") and shutil.which("bash"), "needs tmux and bash (Debian packages tmux, bash)")
class ScreenInTmux(TempDirTest):
    """The screen as a person at a real terminal sees it (a tmux pane, an
    interactive bash with job control), input from a FIFO and standard
    output redirected: what others drew during the run (the shell's job
    messages, keys typed ahead) is gone at its end."""

    def setUp(self):
        super().setUp()
        # A server of the test's own, its socket in the test's folder
        # (-L would put it in /tmp, whatever TMPDIR says).
        self.socket = self.path("tmux")
        self.addCleanup(subprocess.run, ["tmux", "-S", self.socket, "kill-server"],
                        stderr=subprocess.DEVNULL)
        os.mkfifo(self.path("fifo"))

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), check=True,
                              capture_output=True, text=True, errors="replace", timeout=30).stdout

    def rows(self):
        return [r.rstrip() for r in self.tmux("capture-pane", "-p").split("\n")[:25]]

    def until(self, what, why):
        deadline = time.monotonic() + 30
        while not what():
            if time.monotonic() > deadline:
                self.fail(why + ":\n" + "\n".join(self.rows()))
            time.sleep(0.05)

    def start(self):
        """The shell in an 80x25 pane, the program started in it on the
        FIFO; the FIFO's writing end, once the program has opened it."""
        shell = ["env", "PS1=$ ", "HISTFILE=/dev/null", "T=" + TAGSNIP, "bash", "--norc", "--noprofile",
                 "--noediting", "-i"]
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", self.dir, shlex.join(shell))
        self.until(lambda: self.rows()[0] == "$", "no prompt")
        self.tmux("send-keys", '"$T" fifo out > log', "Enter")
        deadline = time.monotonic() + 30
        while True:
            try:
                return os.open(self.path("fifo"), os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO or time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def prompted(self):
        y = int(self.tmux("display", "-p", "#{cursor_y}"))
        return self.rows()[y].endswith("$")

    def blank(self):
        return not any(self.rows())

    def finish(self, fifo, rest, tags):
        """Writes rest, ends the input; the screen once the shell is back."""
        os.write(fifo, rest)
        os.close(fifo)
        self.until(lambda: read_file(self.path("log")).endswith(BANNER), "the run did not end")
        self.until(self.prompted, "no prompt after the run")
        self.assertEqual(read_file(self.path("log")), report(tags))
        return self.rows()

    @not_under("wine", "wine draws its console on the terminal itself")
    def test_stopped_and_brought_back(self):
        fifo = self.start()
        try:
            os.write(fifo, b"one<a>two")
            self.until(self.blank, "not cleared at the first <")
            self.tmux("send-keys", "C-z")
            self.until(lambda: any("Stopped" in r for r in self.rows()), "not stopped")
            self.tmux("send-keys", "fg", "Enter")
            self.until(lambda: any("fifo out" in r for r in self.rows()[2:]), "not brought back")
        except BaseException:
            os.close(fifo)
            raise
        rows = self.finish(fifo, b"<b>three<c>four", 3)
        self.assertEqual([r for r in rows if r], ["$"])
        self.assertEqual(read_file(self.path("out")), b"onetwothreefour")

    @not_under("wine", "wine draws its console on the terminal itself")
    def test_keys_typed_ahead(self):
        fifo = self.start()
        try:
            os.write(fifo, b"one<a>")
            self.until(self.blank, "not cleared at the first <")
            self.tmux("send-keys", "-l", "hello")
            self.until(lambda: self.rows()[0] == "hello", "the keys not shown")
        except BaseException:
            os.close(fifo)
            raise
        rows = self.finish(fifo, b"two", 1)
        self.assertEqual([r for r in rows if r], ["$"])
        self.assertEqual(read_file(self.path("out")), b"onetwo")


@unittest.skipUnless("frozen" in os.environ.get("TAGSNIP_SHIM", ""), "needs the shim's clock (TAGSNIP_SHIM=frozen)")
class FrozenClock(TempDirTest):
    """A run of regular files, standard output to a file, on a terminal,
    with the clock standing still: every clear but the first is within a
    frame of it, and is left out, but for the first after a stop and the
    run's last."""

    @not_under("wine", "wine draws its console on the terminal itself")
    def test_clears_left_out_within_a_frame(self):
        block = 1024 * 1024  # one read: a clear at each block that holds a "<"
        write_file(self.path("in"), (b"<a>" + b"x" * (block - 3)) * 5)
        # The clock is looked at once a clear, and once a block while a
        # clear is left out: continued at the n-th look, the next clear is
        # made; at a look past the run's end, none. Standard output to the
        # null device is no steady run: every clear is made.
        log = self.path("log")
        for stdout, cont, clears in [(log, None, 2), (log, "1", 3), (log, "2", 3), (log, "3", 3),
                                     (log, "100", 2), (os.devnull, None, 6)]:
            with self.subTest(stdout=stdout, continued_at=cont):
                if cont is None:
                    os.environ.pop("TAGSNIP_SHIM_CONT", None)
                else:
                    os.environ["TAGSNIP_SHIM_CONT"] = cont
                try:
                    shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm",
                                               stdout_path=stdout)
                finally:
                    os.environ.pop("TAGSNIP_SHIM_CONT", None)
                self.assertEqual((status, shown), (0, XTERM_CLEAR * clears))
                if stdout == log:
                    self.assertEqual(read_file(log), report(5))


class NonBlocking(TempDirTest):
    """Descriptors made non-blocking by another process that shares them:
    where a read or write would block, the program waits for it, and
    leaves the descriptor's flags as they are."""

    def nonblocking(self, fd):
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)

    def drain(self, proc, fd, late=1.0):
        """Everything read from fd, read only after late seconds; and proc's
        status."""
        time.sleep(late)
        return common.read_to_end(fd), proc.wait(timeout=60)

    @not_under("wine", "wine's server opens the files and relays what is written to them")
    def test_standard_output_and_error_read_late(self):
        # 20,000 lines fill the pipe or the terminal many times over.
        data = b"<a>x" * 20000
        write_file(self.path("in"), data)
        for kind in ("pipe", "terminal"):
            with self.subTest(kind):
                if kind == "pipe":
                    rd, wr = os.pipe()
                else:
                    rd, wr = os.openpty()
                    tty.setraw(wr)
                self.nonblocking(wr)
                try:
                    p = subprocess.Popen([TAGSNIP, self.path("in"), self.path("out")], stdout=wr,
                                         stderr=wr, stdin=subprocess.DEVNULL, start_new_session=True)
                    os.close(wr)
                    wr = None
                    shown, status = self.drain(p, rd)
                finally:
                    os.close(rd)
                    if wr is not None:
                        os.close(wr)
                self.assertEqual((status, shown), (0, report(20000)))
                self.assertEqual(read_file(self.path("out")), b"x" * 20000)

    @not_under("wine", "wine's server opens the files and relays what is written to them")
    def test_message_to_a_full_pipe(self):
        rd, wr = os.pipe()
        self.nonblocking(wr)
        full = 0
        try:
            while True:
                full += os.write(wr, b"." * 4096)
        except BlockingIOError:
            pass
        try:
            p = subprocess.Popen([TAGSNIP], stdout=subprocess.DEVNULL, stderr=wr,
                                 stdin=subprocess.DEVNULL, start_new_session=True)
            os.close(wr)
            wr = None
            got, status = self.drain(p, rd)
        finally:
            os.close(rd)
            if wr is not None:
                os.close(wr)
        self.assertEqual(status, 1)
        self.assertEqual(got[full:], USAGE)

    @not_under("wine", "wine's server opens the files and relays what is written to them")
    def test_flags_left_as_they_were(self):
        # They belong to the open file, shared with this process.
        rd, wr = os.pipe()
        self.nonblocking(wr)
        write_file(self.path("in"), b"<a>x")
        try:
            r = subprocess.run([TAGSNIP, self.path("in"), self.path("out")], stdout=wr,
                               stdin=subprocess.DEVNULL, start_new_session=True, timeout=60)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(fcntl.fcntl(wr, fcntl.F_GETFL) & os.O_NONBLOCK)
            self.assertEqual(common.read_some(rd), report(1))
        finally:
            os.close(rd)
            os.close(wr)

if __name__ == "__main__":
    RUNNER = shlex.split(os.environ.get("TAGSNIP_RUNNER", ""))
    if sys.argv[1:2] == ["--runner"]:
        RUNNER = shlex.split(sys.argv.pop(2))
        sys.argv.pop(1)
    PROGRAM = TAGSNIP = os.path.abspath(sys.argv.pop(1))
    if RUNNER:
        import atexit
        scripts = tempfile.mkdtemp(prefix="tagsnip-runner-")
        atexit.register(shutil.rmtree, scripts, True)
        TAGSNIP = runner_script(PROGRAM, scripts)
    common.main()
