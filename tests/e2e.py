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
from common import (BANNER, FIXTURES, SAMPLES, USAGE, read_file, read_ready,  # noqa: E402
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

    def run_sh(self, script, *args, **kw):
        """Runs script in sh, with the program as $0 and args after it."""
        return subprocess.run(["sh", "-c", script, TAGSNIP] + list(args), stdin=subprocess.DEVNULL,
                              capture_output=True, start_new_session=True, timeout=60, **kw)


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
    @unittest.skipUnless(os.geteuid() == 0, "as root, only the mode bits tell who may write")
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
    def test_input_pipe_full_at_its_first_read(self):
        # A pipe whose first read fills a whole block, then a Ctrl-Z, its
        # writer still there: only a regular file is read ahead.
        import fcntl
        import threading
        rd, wr = os.pipe()
        try:
            try:
                fcntl.fcntl(wr, 1031, 1 << 20)  # F_SETPIPE_SZ
            except OSError as e:
                self.skipTest("cannot make a pipe of 1 MiB: %s" % e)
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
                rest.join()
        finally:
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
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_regular_file_filtered_by_threads_of_its_own(self):
        # A regular file of several blocks is read at its blocks' offsets by
        # filter threads, each a thread of its own; a pipe is read as it
        # comes, by one: the same bytes either way.
        data = b"<p class=x>some text</p>\r\n" * 200000
        write_file(self.path("in"), data)
        out, tags = reference(data)
        log = self.path("trace")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        for how in ("file", "pipe"):
            with self.subTest(how):
                with open(self.path("in"), "rb") as src, open(self.path("report"), "wb") as so:
                    pipe = how == "pipe"
                    r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=pread64,read", "-e", "signal=none",
                                        "-o", log, TAGSNIP, "/dev/stdin" if pipe else self.path("in"),
                                        self.path("out")],
                                       input=data if pipe else None, stdin=None if pipe else src, stdout=so,
                                       stderr=subprocess.PIPE, start_new_session=True, timeout=120, env=env)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_file(self.path("out")), out)
                self.assertEqual(read_file(self.path("report")), report(tags))
                # Threads of the program's own: the loader's reads are the
                # main thread's.
                with open(log) as f:
                    calls = [l.split(None, 1) for l in f]
                readers = set(pid for pid, call in calls if "pread64(" in call) - {calls[0][0]}
                if pipe:
                    self.assertEqual(readers, set())
                else:
                    self.assertGreaterEqual(len(readers), 1, "the blocks read by the main thread alone")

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
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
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


class Refusals(TempDirTest):
    """Where the program cannot establish that a run is safe it refuses,
    and a refused run leaves every file as it was."""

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
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["upper/f", "merged/f"], same),
                ('exec "$0" "$1" "$2"', ["merged/f", "upper/f"], same),
                ('exec "$0" "$1" "$2"', ["merged/g", "lower/g"], same),
                ('exec "$0" "$1" "$2"', ["upper/f", "bound/f"], same),
                ('exec "$0" "$1" "$2" > upper/out', ["upper/h", "merged/out"],
                 b"TAGSNIP: output file is also standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" >> merged/h', ["upper/h", "new"],
                 b"TAGSNIP: input file is also standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" 2> upper/err', ["upper/h", "merged/err"], None)],
            watched=["upper/f", "lower/g", "upper/h"], kept="upper/out")
        # The one line of the standard error case, which only it writes.
        self.assertEqual(read_file(self.path("upper/err")),
                         b"TAGSNIP: output file is also standard error: merged/err\r\n")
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
        same = b"TAGSNIP: input and output are the same file: %s\r\n"
        self.assert_refused([
                ('exec "$0" "$1" "$2"', ["own/f", "src/f"], same),
                ('exec "$0" "$1" "$2"', ["src/f", "own/f"], same),
                ('exec "$0" "$1" "$2"', ["src/f", "times/f"], same),
                ('exec "$0" "$1" "$2"', ["upper/m", "merged/m"], same),
                ('exec "$0" "$1" "$2"', ["merged/m", "upper/m"], same),
                ('exec "$0" "$1" "$2" >> own/h', ["src/h", "new"],
                 b"TAGSNIP: input file is also standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" > own/t', ["src/h", "src/t"],
                 b"TAGSNIP: output file is also standard output: %s\r\n")],
            watched=["src/f", "src/h", "upper/m"], kept="src/t")
        # Another file through the same mount is copied.
        r = run([self.path("own/h"), self.path("src/copy")])
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("src/copy")), b"input")

    @not_under("wine", "wine's file ids are its own: win_e2e.py checks Windows's identity")
    def test_one_inode_number_through_a_file_system_in_user_space_and_another(self):
        # Two tmpfs mounts number their files alike; one seen through bindfs.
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
        for args, copied in [(["view/x", "b/y"], b"a file"), (["b/y", "view/x"], b"another, longer file")]:
            with self.subTest(args=args):
                write_file(self.path("a/x"), b"<p>a file</p>")
                write_file(self.path("b/y"), b"<p>another, longer file</p>")
                r = run([self.path(n) for n in args])
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_file(self.path(args[1])), copied)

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
        for script, message in [
                ('exec "$0" "$1" "$2" >> "$1"', b"TAGSNIP: input file is also standard output: %s\r\n"),
                ('exec "$0" "$1" "$2" 2>> "$1"', None)]:
            with self.subTest(script):
                r = self.run_sh(script, self.path("in"), self.path("new"))
                self.assertEqual(r.returncode, 2)
                if message:
                    self.assertEqual(r.stderr, message % self.path("in").encode())
                self.assertFalse(os.path.exists(self.path("new")), "a refused run made its output")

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
        """The file system query that tells a file system in user space
        fails for the output (the first), then for the input: where the
        other answer says one file, it is refused as one; else the run is
        refused naming the file that could not be told."""
        if "fstat" not in os.environ.get("TAGSNIP_SHIM", ""):
            self.skipTest("needs the program built with the system shim, TAGSNIP_SHIM=fstat")
        self.fuse_mounts()
        write_file(self.path("src/f"), b"<p>src</p>")
        eio = why(errno.EIO)
        for args, n, message in [
                (["src/f", "own/f"], 1, b"TAGSNIP: cannot identify file own/f: %s\r\n" % eio),
                (["src/f", "own/f"], 2, b"TAGSNIP: input and output are the same file: own/f\r\n"),
                (["src/f", "own/f"], 3, b"TAGSNIP: input and output are the same file: own/f\r\n"),
                (["own/f", "src/f"], 1, b"TAGSNIP: input and output are the same file: src/f\r\n"),
                (["own/f", "src/f"], 2, b"TAGSNIP: cannot identify file own/f: %s\r\n" % eio)]:
            with self.subTest(args=args, n=n):
                env = dict(os.environ, TAGSNIP_SHIM_FSTATFS=str(n))
                r = self.run_sh('exec "$0" "$1" "$2"', *args, cwd=self.dir, env=env)
                self.assertEqual((r.returncode, r.stderr), (2, message))
                self.assertEqual(read_file(self.path("src/f")), b"<p>src</p>")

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
                                     rb"cannot create output file) (.*): (.*)\r\n", r.stderr)
                    self.assertIsNotNone(m, r.stderr)
                    self.assertEqual(m.group(3), why(errno.EIO))
                    seen.add(m.group(1, 2))
                    if exists:
                        self.assertEqual(read_file(self.path("out")), b"kept")
                    else:
                        self.assertFalse(os.path.exists(self.path("out")), "the new output left behind")
        # Each query blames the file it could not identify.
        names = {b"cannot identify file": {self.path("in").encode(), self.path("out").encode()},
                 b"cannot identify": {b"standard output", b"standard error"}}
        for what, name in seen:
            if what in names:
                self.assertIn(name, names[what])
        for what in names:
            self.assertEqual({n for w, n in seen if w == what}, names[what])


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
        # Nothing is shown on it, so the display is cleared once, not at
        # every "<" as it would be for a device that shows its lines.
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm",
                                   stdout_path=os.devnull)
        self.assertEqual((status, shown), (0, XTERM_CLEAR))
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
    @unittest.skipUnless(shutil.which("tic"), "needs tic")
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
    def test_no_clears_after_the_display_failed(self):
        # A display that fails every write (/dev/full) shows no line: the
        # screen is cleared before the first, and never again.
        write_file(self.path("in"), b"<a>" * 50 + b"x")
        shown, status = run_in_pty([self.path("in"), self.path("out")], "xterm", stdout_path="/dev/full")
        self.assertEqual(status, 2)
        self.assertEqual(shown, XTERM_CLEAR + b"TAGSNIP: error writing standard output: %s\r\n"
                         % why(errno.ENOSPC))
        self.assertEqual(read_file(self.path("out")), b"x")


@unittest.skipUnless(shutil.which("bash"), "needs bash")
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
                env = dict(os.environ, TERM="xterm", PS1="$ ", T=TAGSNIP)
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
        # read there, uncleared; after fg the clear it owes is made.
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
        self.assertEqual(shown[before:].count(XTERM_CLEAR), 1, shown)
        self.assertEqual(read_file(self.path("log")), report(2))
        self.assertEqual(read_file(self.path("out")), b"12")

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
        got = bytearray()
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError as e:
                if e.errno == errno.EIO:  # a terminal's other end closed
                    break
                raise
            if not chunk:
                break
            got += chunk
        return bytes(got), proc.wait(timeout=60)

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
            self.assertEqual(os.read(rd, 65536), report(1))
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
    unittest.main(verbosity=2)
