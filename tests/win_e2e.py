#!/usr/bin/env python3
"""End-to-end tests of tagsnip.exe under wine, in a wine prefix of their
own: the same bytes as the POSIX build, Unicode names (unpaired surrogates
too), the split of the raw command line, the same file, standard output and
standard error refusals from a Unix shell, a Windows parent and wine's cmd,
read-only, hidden and system outputs, the system's reasons, and the console
in tmux.

Usage: win_e2e.py WIN-BUILD-DIR POSIX-TAGSNIP [unittest options]
  WIN-BUILD-DIR holds tagsnip.exe, win_launch.exe and win_platform.exe.
"""
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import wine_session

EXE = LAUNCH = PLATFORM = POSIX = None
WINE = None  # the session of the user running the tests
import common  # noqa: E402
from common import BANNER, FIXTURES, SAMPLES, USAGE, read_file, report, write_file  # noqa: E402

# The system's reasons: wine's texts, and Windows's own.
REASONS = {
    "not found": (b"File not found", b"The system cannot find the file specified"),
    "no path": (b"Path not found", b"The system cannot find the path specified"),
    "denied": (b"Access denied", b"Access is denied"),
    "full": (b"Disk full", b"There is not enough space on the disk"),
    "pipe": (b"Pipe not connected", b"The pipe is being closed", b"The pipe has been ended"),
    "handle": (b"Invalid handle", b"The handle is invalid"),
    "sharing": (b"Sharing violation",
                b"The process cannot access the file because it is being used by another process"),
}




def winpath(path):
    """A Unix path as wine's drive Z: shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")






def run(args, cwd=None, stdout=subprocess.PIPE, session=None, exe=None):
    """Runs tagsnip.exe with wine's own command line (made from args), in
    a new session: no terminal, so no console."""
    s = session or WINE
    return subprocess.run(["wine", exe or EXE] + args, cwd=cwd, stdout=stdout,
                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          start_new_session=True, timeout=120, **s.kwargs())


def launch(line, dir, options=(), stdout=subprocess.PIPE):
    """Runs tagsnip.exe with the command line line (str, unpaired
    surrogates included), as it is."""
    path = os.path.join(dir, "line.txt")
    write_file(path, line.encode("utf-8", "surrogatepass"))
    return subprocess.run(["wine", LAUNCH] + list(options) + [winpath(EXE), winpath(path)],
                          cwd=dir, stdout=stdout, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, start_new_session=True, timeout=120,
                          **WINE.kwargs())


def random_inputs():
    """Seeded inputs, named: tags, CR LF pairs and Ctrl-Z where they fall."""
    def mixed(seed, parts, ctrl_z):
        rng = random.Random(seed)
        pieces = []
        for _ in range(parts):
            k = rng.random()
            if k < 0.3:
                pieces.append(b"<tag a=%d>" % rng.randrange(1000))
            elif k < 0.4:
                pieces.append(rng.choice([b"\r\n", b"\n", b"\r", b"<", b">", b"<<"]))
            elif k < 0.45:
                pieces.append(bytes(rng.randrange(256) for _ in range(30)))
            else:
                pieces.append("texte été 日本 ".encode() * rng.randrange(1, 30))
        data = b"".join(pieces)
        return data if ctrl_z else data.replace(b"\x1a", b"")

    rng = random.Random(4)
    return [
        ("random small", mixed(1, 200, False)),
        ("random across blocks", mixed(2, 150000, False)),  # several MiB
        ("random with Ctrl-Z", mixed(3, 3000, True)),
        ("random bytes", bytes(rng.randrange(256) for _ in range(300000)).replace(b"\x1a", b"")),
        ("dense tags", b"".join(rng.choice([b"<", b">", b"x", b"\n"]) for _ in range(200000))),
    ]


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-win-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def assertReason(self, stderr, head, reason):
        """stderr is head, ": ", one of the reason's texts and CR LF."""
        self.assertIn(stderr, [head + b": " + r + b"\r\n" for r in REASONS[reason]])


class SameBytesAsPosix(TempDirTest):
    def test_output_file_and_standard_output(self):
        inputs = [(name, read_file(path)) for name, path in [
            ("sample.html", os.path.join(SAMPLES, "sample.html")),
            ("table.html", os.path.join(FIXTURES, "table.html")),
            ("dos.txt", os.path.join(FIXTURES, "dos.txt"))]] + random_inputs()
        for name, data in inputs:
            with self.subTest(name):
                write_file(self.path("in"), data)
                with open(self.path("posix.so"), "wb") as so:
                    p = subprocess.run([POSIX, self.path("in"), self.path("posix.out")],
                                       stdout=so, stderr=subprocess.PIPE, start_new_session=True)
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                want_out, want_so = read_file(self.path("posix.out")), read_file(self.path("posix.so"))
                # Standard output to a file, and to a pipe.
                with open(self.path("win.so"), "wb") as so:
                    r = run([self.path("in"), self.path("win.out")], stdout=so)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(read_file(self.path("win.out")), want_out)
                self.assertEqual(read_file(self.path("win.so")), want_so)
                r = run([self.path("in"), self.path("win.out")])
                self.assertEqual((r.returncode, r.stderr, r.stdout), (0, b"", want_so))
                self.assertEqual(read_file(self.path("win.out")), want_out)


class Names(TempDirTest):
    NAMES = ["café.html", "日本語.htm", "with space.htm", "ünï cödé 日本.htm", "𝄞 clef.htm"]

    def test_unicode_names_open(self):
        for name in self.NAMES:
            for how in ("wine's command line", "raw command line"):
                with self.subTest(name=name, how=how):
                    write_file(self.path(name), b"<b>bold</b> " + name.encode())
                    out = "out " + name
                    if how == "raw command line":
                        r = launch('tagsnip "%s" "%s"' % (name, out), self.dir)
                    else:
                        r = run([name, out], cwd=self.dir)
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(read_file(self.path(out)), b"bold " + name.encode())
                    os.unlink(self.path(out))

    def test_messages_show_names_as_given(self):
        write_file(self.path("in.htm"), b"<b>x")
        cases = [
            # operands, message head, reason
            (["nöpe 日本.htm", "out"], "cannot open input file nöpe 日本.htm", "not found"),
            (["in.htm", "nö dir/日本.out"], "cannot create output file nö dir/日本.out", "no path"),
        ]
        for args, head, reason in cases:
            with self.subTest(head):
                r = run(args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertReason(r.stderr, b"TAGSNIP: " + head.encode(), reason)
        r = run(["in.htm", "café.htm"], cwd=self.dir)
        self.assertEqual(r.stderr, b"")
        r = run(["café.htm", "CAFÉ.HTM"], cwd=self.dir)
        self.assertEqual(r.stderr, "TAGSNIP: input and output are the same file: CAFÉ.HTM\r\n".encode())


    def test_unpaired_surrogates_kept(self):
        # A name with an unpaired surrogate is that name, never the one
        # with U+FFFD in its place; wine cannot hold such a name, and says so.
        write_file(self.path("in.htm"), b"<b>x")
        write_file(self.path("r\ufffd.txt"), b"precious")
        r = launch("tagsnip in.htm r\ud800.txt", self.dir)
        self.assertEqual(read_file(self.path("r\ufffd.txt")), b"precious")
        if r.returncode != 0:
            self.assertEqual((r.returncode, r.stdout), (2, b""))
            self.assertTrue(r.stderr.startswith(b"TAGSNIP: cannot create output file r\\uD800.txt: "),
                            r.stderr)
        for name, shown in [("r\ud800.txt", b"r\\uD800.txt"),
                            ("\udc00x\U0001d11e", "\\uDC00x\U0001d11e".encode()),
                            ("a\udbff\ud800b", b"a\\uDBFF\\uD800b")]:
            with self.subTest(shown):
                r = launch('tagsnip "%s" out' % name, self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertReason(r.stderr, b"TAGSNIP: cannot open input file " + shown, "not found")
                self.assertFalse(os.path.exists(self.path("out")))


class CommandLine(TempDirTest):
    # A raw command line, and what it must do: run on the words "in file.htm"
    # and the output name given, or show the usage (not two operands).
    CASES = [
        ('tagsnip "in file.htm" o1', "o1"),
        ('"Z:\\no such\\tagsnip.exe" "in file.htm" o2', "o2"),  # argv[0] quoted
        ('tagsnip\t"in file.htm"\t\to3\t', "o3"),  # tabs separate
        ('tagsnip "" "in file.htm" "" o4 ""', "o4"),  # "" gives no word
        ('tagsnip "in file.htm"o5', "o5"),  # a closing quote ends the word
        ('tagsnip in" "file.htm o6', None),  # a quote ends a word too: four words
        ('tagsnip "in file.htm"', None),
        ('tagsnip "in file.htm" "o7 x" extra', None),
        ('tagsnip "in file.htm o8', None),  # open quote runs to the end
        ("tagsnip", None),
        ("", None),
    ]

    def test_split(self):
        write_file(self.path("in file.htm"), b"a<b>c")
        for line, out in self.CASES:
            with self.subTest(line=line):
                before = sorted(os.listdir(self.dir))
                r = launch(line, self.dir)
                if out is None:
                    self.assertEqual((r.returncode, r.stderr, r.stdout), (1, USAGE, b""))
                    self.assertEqual(sorted(os.listdir(self.dir)), before)
                else:
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(read_file(self.path(out)), b"ac")

    def test_backslash_quote_is_a_quote(self):
        # A quote cannot be in a Windows name: the message shows the word.
        for line, name in [('tagsnip no\\"pe.htm out', 'no"pe.htm'),
                           ('tagsnip "a \\"b\\" c" out', 'a "b" c'),
                           ('tagsnip back\\slash\\\\ out', "back\\slash\\\\")]:
            with self.subTest(line=line):
                r = launch(line, self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertTrue(r.stderr.startswith(
                    b"TAGSNIP: cannot open input file " + name.encode() + b": "), r.stderr)


class SameFile(TempDirTest):
    def test_refused_untouched(self):
        data = b"<p>the input</p>"
        os.mkdir(self.path("sub"))
        write_file(self.path("sub", "f.htm"), data)
        os.link(self.path("sub", "f.htm"), self.path("sub", "hard.htm"))
        base = os.path.basename(self.dir)
        for other in ["sub\\f.htm", "sub/hard.htm", "SUB\\F.HTM", "Sub/F.htm",
                      "sub/./f.htm", "sub\\..\\sub\\f.htm", "..\\%s\\sub\\f.htm" % base,
                      winpath(self.path("sub", "f.htm")), winpath(self.path("sub", "f.htm")).lower()]:
            with self.subTest(other):
                r = run(["sub/f.htm", other], cwd=self.dir)
                self.assertEqual((r.returncode, r.stdout), (2, b""))
                self.assertEqual(r.stderr, b"TAGSNIP: input and output are the same file: %s\r\n"
                                 % other.encode())
                self.assertEqual(read_file(self.path("sub", "f.htm")), data)

    def test_copy_is_not_the_same_file(self):
        write_file(self.path("f.htm"), b"<p>x</p>")
        shutil.copy(self.path("f.htm"), self.path("g.htm"))
        r = run(["f.htm", "g.htm"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("g.htm")), b"x")


class OneFileThroughTwoDrives(TempDirTest):
    """Wine's C: and Z: are one Unix file system under two serials: one
    file through both, by a hard link or by the path of C: under Z:, is
    still one file."""

    def test_refused_untouched(self):
        drive_c = os.path.join(WINE.env["WINEPREFIX"], "drive_c")
        folder = tempfile.mkdtemp(prefix="tagsnip-c-", dir=drive_c)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        data = b"<p>the only copy</p>"
        page = os.path.join(folder, "page.htm")
        write_file(page, data)
        os.link(page, self.path("hl.htm"))
        on_c = "C:\\" + os.path.relpath(page, drive_c).replace("/", "\\")
        same = b"TAGSNIP: input and output are the same file: %s\r\n"
        for args in [[on_c, winpath(self.path("hl.htm"))], [winpath(self.path("hl.htm")), on_c],
                     [on_c, winpath(page)], [winpath(page), on_c]]:
            with self.subTest(args=args):
                r = run(args, cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr), (2, same % args[1].encode()))
                self.assertEqual(read_file(page), data)
        # Standard output on the file through the other drive (a handle
        # of a Unix shell's, of no volume: it may be).
        with open(page, "ab") as out:
            r = run([winpath(self.path("hl.htm")), "out.txt"], cwd=self.dir, stdout=out)
        self.assertEqual((r.returncode, r.stderr),
                         (2, b"TAGSNIP: input file may also be standard output: %s\r\n"
                          % winpath(self.path("hl.htm")).encode()))
        self.assertEqual(read_file(page), data)
        # Another file of the same size and time on the other drive is copied.
        other = os.path.join(folder, "other.htm")
        shutil.copy2(page, other)
        r = run([winpath(self.path("hl.htm")), "C:\\" + os.path.relpath(other, drive_c).replace("/", "\\")],
                cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(other), b"the only copy")


@unittest.skipUnless(os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK), "needs /dev/shm")
class GrowingFileWithoutSerial(unittest.TestCase):
    """On a mount without a drive of its own (a tmpfs) wine gives every
    file volume serial 0: one id there may be one file, however its size
    and times change between the looks, as another process appends to it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-win-", dir="/dev/shm")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.log = os.path.join(self.dir, "log.html")
        write_file(self.log, b"<p>entry</p>\n" * 1000)
        self.stop = threading.Event()
        appender = threading.Thread(target=self.append)
        appender.start()
        self.addCleanup(appender.join)
        self.addCleanup(self.stop.set)

    def append(self):
        with open(self.log, "ab", buffering=0) as f:
            while not self.stop.wait(0.001):
                f.write(b"<p>more</p>\n")

    def test_refused_while_it_grows(self):
        may_same = b"TAGSNIP: input and output may be the same file: log.html\r\n"
        may_stdout = b"TAGSNIP: input file may also be standard output: log.html\r\n"
        for args, stdout, want in [(["log.html", "log.html"], subprocess.PIPE, may_same),
                                   (["log.html", "o.txt"], "append", may_stdout)]:
            with self.subTest(args=args):
                out = open(self.log, "ab") if stdout == "append" else stdout
                try:
                    r = run(args, cwd=self.dir, stdout=out)
                finally:
                    if stdout == "append":
                        out.close()
                self.assertEqual((r.returncode, r.stderr), (2, want))
                self.assertTrue(read_file(self.log).startswith(b"<p>entry</p>\n" * 1000))
                self.assertNotIn(b"HTML tags removed", read_file(self.log))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "o.txt")))


class TwoFilesAlike(TempDirTest):
    def test_empty_files_of_one_second_are_two(self):
        # Standard output from a Unix shell (no volume) and an output through
        # a drive: two files, both empty and written in one second.
        write_file(self.path("in.htm"), b"<p>x</p>")
        write_file(self.path("out.txt"), b"")
        with open(self.path("log.txt"), "wb") as log:
            r = run(["in.htm", "out.txt"], cwd=self.dir, stdout=log)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("out.txt")), b"x")


class PipeInput(TempDirTest):
    def test_fifo_of_another_program_read_to_its_end(self):
        # A Unix FIFO that another program (cat) writes, opened first by
        # the writer: read until it closes, in pieces as they come.
        data = b"".join(b"<p>line %d</p>\n" % i for i in range(20000))
        write_file(self.path("data.htm"), data)
        os.mkfifo(self.path("fifo"))
        writer = subprocess.Popen(["sh", "-c", 'exec cat "$1" > "$2"', "sh", self.path("data.htm"),
                                   self.path("fifo")], start_new_session=True)
        self.addCleanup(writer.wait, 60)
        # Wine opens a FIFO without waiting for its writer: the writer is
        # let reach its open first (Linux shows it waiting for its partner).
        for _ in range(500):
            try:
                with open("/proc/%d/wchan" % writer.pid) as f:
                    if "partner" in f.read():
                        break
            except OSError:
                break
            time.sleep(0.01)
        r = run(["fifo", "out.txt"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(read_file(self.path("out.txt")), b"".join(b"line %d\r\n" % i for i in range(20000)))
        self.assertEqual(r.stdout, report(40000))

    def test_named_pipe_read_to_its_end(self):
        # A named pipe as the input, its server writing it in pieces and
        # closing it at the end: the end of the input, not an error.
        data = b"".join(b"<p>piece %d</p>\n" % i for i in range(5000))
        write_file(self.path("data.htm"), data)
        name = "tagsnip-%d" % os.getpid()
        server = subprocess.Popen(["wine", PLATFORM, "--pipe-server", name, "data.htm"], cwd=self.dir,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True,
                                  **WINE.kwargs())
        self.addCleanup(server.wait, 60)
        self.addCleanup(server.stdout.close)
        self.assertEqual(server.stdout.readline().rstrip(), b"ready")
        r = run(["\\\\.\\pipe\\" + name, "out.txt"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertEqual(r.stdout, report(10000))
        self.assertEqual(read_file(self.path("out.txt")), b"".join(b"piece %d\r\n" % i for i in range(5000)))
        self.assertEqual(server.wait(60), 0)


class FifoAsBoth(TempDirTest):
    def test_refused(self):
        # Wine opens a Unix FIFO without waiting for its other end: given
        # as both, the run would read what it writes for ever. Its number
        # makes it one file.
        os.mkfifo(self.path("fifo"))
        for out in ["fifo", winpath(self.path("fifo"))]:
            with self.subTest(out):
                r = run(["fifo", out], cwd=self.dir)
                self.assertEqual((r.returncode, r.stderr),
                                 (2, b"TAGSNIP: input and output are the same file: %s\r\n" % out.encode()))
        # Standard output on it, from a Unix shell (a handle of no volume).
        fd = os.open(self.path("fifo"), os.O_RDWR)
        try:
            r = run(["fifo", "out.txt"], cwd=self.dir, stdout=fd)
        finally:
            os.close(fd)
        self.assertEqual((r.returncode, r.stderr), (2, b"TAGSNIP: input file is also standard output: fifo\r\n"))
        self.assertFalse(os.path.exists(self.path("out.txt")))


class ReadOnlyOutput(unittest.TestCase):
    def test_refused_untouched(self):
        # As an unprivileged user, whom the system refuses the file, and
        # as the user running the tests (root: wine would let it write).
        users = [None] + ([65534] if os.geteuid() == 0 else [])
        for user in users:
            with self.subTest(user=user):
                s = wine_session.Session(user) if user is not None else WINE
                try:
                    d = os.path.join(s.dir, "work")
                    os.mkdir(d)
                    exe = os.path.join(d, "tagsnip.exe")
                    shutil.copy(EXE, exe)
                    write_file(os.path.join(d, "in"), b"<b>x")
                    write_file(os.path.join(d, "ro"), b"precious")
                    if user is not None:
                        for p in (d, exe, os.path.join(d, "in"), os.path.join(d, "ro")):
                            os.chown(p, user, user)
                    os.chmod(os.path.join(d, "ro"), 0o444)
                    before = os.stat(os.path.join(d, "ro"))
                    r = run(["in", "ro"], cwd=d, session=s, exe=exe)
                    self.assertEqual((r.returncode, r.stdout), (2, b""))
                    self.assertIn(r.stderr, [b"TAGSNIP: cannot create output file ro: " + t + b"\r\n"
                                             for t in REASONS["denied"]])
                    after = os.stat(os.path.join(d, "ro"))
                    self.assertEqual(read_file(os.path.join(d, "ro")), b"precious")
                    self.assertEqual((after.st_mtime_ns, after.st_mode), (before.st_mtime_ns, before.st_mode))
                finally:
                    if user is not None:
                        s.close()
                    else:
                        shutil.rmtree(os.path.join(s.dir, "work"), ignore_errors=True)


class Errors(TempDirTest):
    def test_reasons(self):
        write_file(self.path("in"), b"<b>x</b>" + b"y" * 3000000)
        os.mkdir(self.path("dir"))
        cases = [
            # operands, message head, reason, whether the filter ran
            (["missing", "out"], b"cannot open input file missing", "not found", False),
            (["no\\x", "out"], b"cannot open input file no\\x", "no path", False),
            (["dir", "out"], b"cannot open input file dir", "denied", False),
            (["in", "dir"], b"cannot create output file dir", "denied", False),
            (["in", "no/out"], b"cannot create output file no/out", "no path", False),
            (["in", "/dev/full"], b"error writing /dev/full", "full", True),
        ]
        for args, head, reason, ran in cases:
            with self.subTest(args=args):
                r = run(args, cwd=self.dir)
                self.assertEqual(r.returncode, 2)
                self.assertReason(r.stderr, b"TAGSNIP: " + head, reason)
                self.assertFalse(os.path.exists(self.path("out")))
                if ran:  # the progress so far, not the final count
                    self.assertTrue(r.stdout.startswith(b"1 HTML tags removed\r\n"), r.stdout)
                    self.assertNotIn(b"HTML codes removed", r.stdout)
                else:
                    self.assertEqual(r.stdout, b"")

    def test_standard_output_fails(self):
        data = b"<h1>t</h1>" * 50000 + b"end"
        write_file(self.path("in"), data)
        rd, wr = os.pipe()
        os.close(rd)
        cases = [("full", lambda: open("/dev/full", "wb")), ("pipe", lambda: os.fdopen(os.dup(wr), "wb"))]
        try:
            for reason, target in cases:
                with self.subTest(reason):
                    with target() as so:
                        r = run([self.path("in"), self.path("out")], stdout=so)
                    self.assertEqual(r.returncode, 2)
                    self.assertReason(r.stderr, b"TAGSNIP: error writing standard output", reason)
                    self.assertEqual(read_file(self.path("out")), b"t" * 50000 + b"end")
        finally:
            os.close(wr)

    def test_output_file_is_also_standard_output(self):
        # Redirected by a Windows parent, with handles of its own (wine's
        # from a shell's descriptor cannot tell their volume).
        write_file(self.path("in"), b"<b>new</b>")
        for option, left in [("-O", b""), ("-A", b"kept")]:
            with self.subTest(option):
                write_file(self.path("f"), b"kept")
                r = launch("tagsnip in f", self.dir, options=[option, "f"])
                self.assertEqual((r.returncode, r.stderr),
                                 (2, b"TAGSNIP: output file is also standard output: f\r\n"))
                self.assertEqual(read_file(self.path("f")), left)

    def test_without_standard_output(self):
        # No handle at all: the output file is written all the same, and
        # none of the report goes into it.
        write_file(self.path("in"), b"a<b>c\n<d>e")
        r = launch("tagsnip in out", self.dir, options=["-o", "0"])
        self.assertEqual(r.returncode, 2)
        self.assertReason(r.stderr, b"TAGSNIP: error writing standard output", "handle")
        self.assertEqual(read_file(self.path("out")), b"ac\r\ne")


class StandardStreams(TempDirTest):
    """A file of the run that standard output or standard error goes to,
    as a Unix shell, a Windows parent and wine's cmd redirect them: refused
    before anything is written, and no output file left behind."""

    IN = b"<b>new</b>"

    def setUp(self):
        super().setUp()
        write_file(self.path("in"), self.IN)
        write_file(self.path("f"), b"kept")

    def message(self, what, name):
        return b"TAGSNIP: %s: %s\r\n" % (what, name.encode())

    def check(self, r, status, stderr, files):
        self.assertEqual((r.returncode, r.stderr), (status, stderr))
        for name, data in files.items():
            if data is None:
                self.assertFalse(os.path.exists(self.path(name)), name)
            else:
                self.assertEqual(read_file(self.path(name)), data, name)

    def test_from_a_unix_shell(self):
        # Wine's handles made from the shell's descriptors know no volume:
        # the file of one id may be one.
        out, err = b"output file may also be standard output", b"output file may also be standard error"
        in_out, in_err = b"input file may also be standard output", b"input file may also be standard error"
        f = winpath(self.path("f"))
        cases = [
            # redirection, operands, status, standard error, files after
            ("> f", ["in", "f"], 2, self.message(out, "f"), {"f": b""}),
            (">> f", ["in", "f"], 2, self.message(out, "f"), {"f": b"kept"}),
            (">> f", ["in", f], 2, self.message(out, f), {"f": b"kept"}),
            (">> in", ["in", "new"], 2, self.message(in_out, "in"), {"in": self.IN, "new": None}),
            ("2> f", ["in", "f"], 2, b"", {"f": self.message(err, "f")}),
            ("2>> f", ["in", "f"], 2, b"", {"f": b"kept" + self.message(err, "f")}),
            ("2>> in", ["in", "new"], 2, b"", {"in": self.IN + self.message(in_err, "in"), "new": None}),
            ("> report", ["in", "f"], 0, b"", {"f": b"new", "report": report(2)}),
            ("2> report", ["in", "f"], 0, b"", {"f": b"new", "report": b""}),
        ]
        for redirect, operands, status, stderr, files in cases:
            with self.subTest(redirect=redirect, operands=operands):
                write_file(self.path("in"), self.IN)
                write_file(self.path("f"), b"kept")
                r = subprocess.run(["sh", "-c", 'exec "$@" ' + redirect, "sh", "wine", EXE] + operands,
                                   cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True, timeout=120,
                                   **WINE.kwargs())
                self.check(r, status, stderr, files)

    def test_from_a_windows_parent(self):
        cases = [
            # launcher's options, command line, status, standard error, files after
            (["-A", "in"], "tagsnip in new", 2, self.message(b"input file is also standard output", "in"),
             {"in": self.IN, "new": None}),
            (["-E", "f"], "tagsnip in f", 2, b"",
             {"f": b"kept" + self.message(b"output file is also standard error", "f")}),
            (["-E", "in"], "tagsnip in new", 2, b"",
             {"in": self.IN + self.message(b"input file is also standard error", "in"), "new": None}),
        ]
        for options, line, status, stderr, files in cases:
            with self.subTest(options=options):
                write_file(self.path("in"), self.IN)
                write_file(self.path("f"), b"kept")
                self.check(launch(line, self.dir, options=options), status, stderr, files)

    def test_under_wine_cmd(self):
        # cmd holds a redirected file open without letting it be written:
        # the output is still identified, not refused for sharing.
        shutil.copy(EXE, self.path("tagsnip.exe"))
        cases = [
            ("tagsnip in f > f", 2, self.message(b"output file is also standard output", "f"), {"f": b""}),
            ("tagsnip in f >> f", 2, self.message(b"output file is also standard output", "f"),
             {"f": b"kept"}),
            ("tagsnip in f 2> f", 2, b"", {"f": self.message(b"output file is also standard error", "f")}),
            ("tagsnip in new >> in", 2, self.message(b"input file is also standard output", "in"),
             {"in": self.IN, "new": None}),
            ("tagsnip in f > report", 0, b"", {"f": b"new", "report": report(2)}),
        ]
        for line, status, stderr, files in cases:
            with self.subTest(line):
                write_file(self.path("in"), self.IN)
                write_file(self.path("f"), b"kept")
                r = subprocess.run(["wine", "cmd", "/c", line], cwd=self.dir, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   start_new_session=True, timeout=120, **WINE.kwargs())
                self.check(r, status, stderr, files)

    def test_output_held_by_another_program(self):
        # Held without write sharing, and not a standard stream: the
        # system's reason, the file untouched.
        before = os.stat(self.path("f"))
        r = launch("tagsnip in f", self.dir, options=["-H", "f"])
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertReason(r.stderr, b"TAGSNIP: cannot create output file f", "sharing")
        self.assertEqual(read_file(self.path("f")), b"kept")
        self.assertEqual(os.stat(self.path("f")).st_mtime_ns, before.st_mtime_ns)

    def test_discard_removes_only_a_file_it_made(self):
        # The platform's own discard: a run refused after making its output
        # leaves none (no refusal reaches it under wine).
        for name, status, left in [("new", 0, None), ("f", 1, b"kept")]:
            with self.subTest(name):
                r = subprocess.run(["wine", PLATFORM, name], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True, timeout=120, **WINE.kwargs())
                self.check(r, status, None, {name: left})

    def test_threads_run_apart_from_the_main_one(self):
        # The platform's threads: one started hands its id back through the
        # lock and a wake-up, and it is not the main thread's; joined, it has
        # ended.
        r = subprocess.run(["wine", PLATFORM, "--threads"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True, timeout=120, **WINE.kwargs())
        self.assertEqual(r.returncode, 0)


class PlatformParts(TempDirTest):
    def test_conversions(self):
        # WTF-8 and UTF-16 each way, and the console's pieces, in the
        # platform file itself (win_platform.cpp names each that fails).
        r = subprocess.run(["wine", PLATFORM, "--conversions"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=120, **WINE.kwargs())
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))

    def test_console(self):
        # Which handles are displays, and where a clear blanks the window,
        # on what the console answers (win_platform.cpp names each case
        # that failed).
        r = subprocess.run(["wine", PLATFORM, "--console"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=120, **WINE.kwargs())
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))

    def test_identify(self):
        # What the system says of a handle, to identify()'s records: its
        # calls answered by the test (win_platform.cpp names each case
        # that failed).
        r = subprocess.run(["wine", PLATFORM, "--identify"], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, start_new_session=True, timeout=120, **WINE.kwargs())
        self.assertEqual(r.returncode, 0, r.stdout.decode(errors="replace"))


class DanglingLinkOutput(TempDirTest):
    def test_created_through(self):
        # As cmd's ">" does, and the POSIX program: the link's target is
        # made, the link stays; one into a folder that does not exist fails
        # as any open does.
        write_file(self.path("in"), b"<b>x")
        for target, made in [("made.txt", True), (self.path("abs.txt"), True),
                             ("no\\such\\folder.txt", False)]:
            with self.subTest(target):
                link = self.path("link.txt")
                os.symlink(target.replace("\\", "/"), link)
                try:
                    r = run(["in", "link.txt"], cwd=self.dir)
                    if made:
                        self.assertEqual((r.returncode, r.stderr), (0, b""))
                        self.assertEqual(read_file(self.path(target)), b"x")
                    else:
                        self.assertEqual((r.returncode, r.stdout), (2, b""))
                        self.assertReason(r.stderr, b"TAGSNIP: cannot create output file link.txt", "not found")
                    self.assertTrue(os.path.islink(link))
                finally:
                    os.unlink(link)


class HiddenOrSystemOutput(TempDirTest):
    def test_refused_untouched(self):
        # CreateFile refuses to empty such a file; wine does not, so what is
        # seen is the program's own check. The archive attribute is no bar.
        write_file(self.path("in"), b"<b>x")
        for attrs, refused in [(["+h"], True), (["+s"], True), (["+h", "+s"], True), (["+r"], True),
                               (["+a"], False)]:
            with self.subTest(attrs):
                write_file(self.path("out"), b"precious")
                subprocess.run(["wine", "cmd", "/c", "attrib"] + attrs + ["out"], cwd=self.dir, check=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=120,
                               **WINE.kwargs())
                before = os.stat(self.path("out"))
                r = run(["in", "out"], cwd=self.dir)
                if refused:
                    self.assertEqual((r.returncode, r.stdout), (2, b""))
                    self.assertReason(r.stderr, b"TAGSNIP: cannot create output file out", "denied")
                    self.assertEqual(read_file(self.path("out")), b"precious")
                    self.assertEqual(os.stat(self.path("out")).st_mtime_ns, before.st_mtime_ns)
                else:
                    self.assertEqual((r.returncode, r.stderr), (0, b""))
                    self.assertEqual(read_file(self.path("out")), b"x")
                subprocess.run(["wine", "cmd", "/c", "attrib", "-h", "-s", "-r", "out"], cwd=self.dir,
                               check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               timeout=120, **WINE.kwargs())
                os.unlink(self.path("out"))


def sgr_rows(text):
    """The rows of cells of `capture-pane -e`, as (character, background);
    a colour holds on from one row to the next."""
    rows, cells, bg = [], [], None
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(\n)|(.)", text):
        if m.group(2) is not None:
            rows.append(cells)
            cells = []
            continue
        if m.group(3) is not None:
            cells.append((m.group(3), bg))
            continue
        codes = [int(c) if c else 0 for c in m.group(1).split(";")]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c in (0, 49):
                bg = None
            elif 40 <= c <= 47 or 100 <= c <= 107:
                bg = c
            elif c in (38, 48):  # extended colours: skip their operands
                if c == 48:
                    bg = tuple(codes[i:i + (3 if codes[i + 1] == 5 else 5)])
                i += 2 if codes[i + 1] == 5 else 4
            i += 1
    return rows + [cells]


@unittest.skipUnless(shutil.which("tmux"), "needs tmux (Debian package tmux)")
class ConsoleInTmux(TempDirTest):
    """tagsnip.exe in a terminal: wine gives it a console, and the pane
    shows the console's window."""

    def setUp(self):
        super().setUp()
        # A server of each test's own (one being killed may still be
        # going), its socket in the test's folder (-L would put it in /tmp,
        # whatever TMPDIR says).
        self.socket = self.path("tmux")

    def tearDown(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stderr=subprocess.DEVNULL)
        super().tearDown()

    def tmux(self, *args):
        # The server it starts, and so each pane, with the session's layout.
        return subprocess.run(["tmux", "-S", self.socket] + list(args), check=True,
                              capture_output=True, text=True, errors="replace",
                              preexec_fn=wine_session.fixed_layout).stdout

    def run_in_pane(self, command, size=(80, 25)):
        """Runs command (words) in a pane of size (80x25) after a few lines
        of text, and returns its status once it is over; the pane stays as
        it left it.
        The text starts on row 2: wine's console draws a row on the terminal
        only once it has shown something there, and row 1 of a console
        that gets no text (standard output redirected) never has."""
        rc = self.path("rc")
        env = ["env"] + ["%s=%s" % (k, WINE.env[k]) for k in ("WINEPREFIX", "TMPDIR", "WINEDEBUG", "WINEDLLOVERRIDES")]
        script = 'printf "\\nbefore 2\\nbefore 3\\nbefore 4\\n"; "$@"; echo $? > %s.tmp; mv %s.tmp %s; exec sleep 600' % (rc, rc, rc)
        self.tmux("new-session", "-d", "-x", str(size[0]), "-y", str(size[1]), "-c", self.dir,
                  shlex.join(env + ["sh", "-c", script, "sh"] + command))
        deadline = time.monotonic() + 120
        while not os.path.exists(rc):
            if time.monotonic() > deadline:
                self.fail("no status from the pane:\n" + self.tmux("capture-pane", "-p"))
            time.sleep(0.2)
        # Wine's console host may still be drawing what the program wrote:
        # the pane is read once it has stayed the same for half a second.
        shown, still = None, 0
        while still < 3 and time.monotonic() < deadline:
            now = self.tmux("capture-pane", "-p", "-e") + self.tmux("display", "-p", "#{cursor_x} #{cursor_y}")
            still = still + 1 if now == shown else 0
            shown = now
            time.sleep(0.2)
        return int(read_file(rc))

    def screen(self, height=25):
        rows = self.tmux("capture-pane", "-p").split("\n")[:height]
        x, y = self.tmux("display", "-p", "#{cursor_x} #{cursor_y}").split()
        return [r.rstrip() for r in rows], (int(y), int(x))

    def assert_final_screen(self, tags, height=None):
        """The run's last screen: the count, an empty row and the banner,
        nothing else, and the cursor just after the banner."""
        rows, cursor = self.screen() if height is None else self.screen(height)
        self.assertEqual(rows[:3], ["%d HTML codes removed..." % tags, "", BANNER.decode()])
        self.assertEqual([r for r in rows[3:] if r], [])
        self.assertEqual(cursor, (2, len(BANNER)))
        return rows

    def run_launched(self, *options, size=(80, 25)):
        """tagsnip in out on "a<b>c<d>e", started by the launcher with
        options; its status."""
        write_file(self.path("in"), b"a<b>c<d>e")
        write_file(self.path("line.txt"), b"tagsnip in out")
        return self.run_in_pane(["wine", LAUNCH, *options, winpath(EXE), winpath(self.path("line.txt"))],
                                size=size)

    def test_final_screen(self):
        write_file(self.path("in"), read_file(os.path.join(SAMPLES, "sample.html")))
        self.assertEqual(self.run_in_pane(["wine", EXE, "in", "out"]), 0)
        self.assert_final_screen(22)
        self.assertEqual(read_file(self.path("out")), read_file(os.path.join(FIXTURES, "sample.expected")))

    def test_redirected_stdout_still_clears(self):
        write_file(self.path("in"), b"<a>1<b>2<c>3")
        self.assertEqual(self.run_in_pane(["sh", "-c", 'exec "$0" "$1" in out > report',
                                           "wine", EXE]), 0)
        rows, cursor = self.screen()
        self.assertEqual([r for r in rows if r], [])  # cleared, and nothing else shown
        self.assertEqual(cursor, (0, 0))
        self.assertEqual(read_file(self.path("report")), report(3))

    def test_usage_does_not_clear(self):
        self.assertEqual(self.run_in_pane(["wine", EXE]), 1)
        rows, _ = self.screen()
        self.assertEqual(rows[:6], ["", "before 2", "before 3", "before 4", BANNER.decode(),
                                    "Usage: TAGSNIP [INPUT FILE] [OUTPUTFILE]"])

    def test_message_with_a_unicode_name(self):
        self.assertEqual(self.run_in_pane(["wine", EXE, "nöpe 日本.htm", "out"]), 2)
        rows, _ = self.screen()
        self.assertTrue(rows[4].startswith("TAGSNIP: cannot open input file nöpe 日本.htm: "), rows[4])

    def test_clears_in_the_colour_under_the_cursor(self):
        # The cells are blue on yellow, text is written white on red: the
        # blanks keep the cells' colour.
        write_file(self.path("in"), b"a<b>c")
        write_file(self.path("line.txt"), b"tagsnip in out")
        status = self.run_in_pane(["wine", LAUNCH, "-a", "0x1E", "-t", "0x4F", winpath(EXE),
                                   winpath(self.path("line.txt"))])
        self.assertEqual(status, 0)
        rows = sgr_rows(self.tmux("capture-pane", "-p", "-e", "-N"))
        first, blank = rows[0], rows[10]
        self.assertEqual("".join(c for c, _ in first).rstrip(), "1 HTML codes removed...")
        self.assertEqual({bg for c, bg in first[:5]}, {41})
        self.assertEqual({bg for c, bg in first[30:]} | {bg for c, bg in blank}, {44})
        self.assertEqual(len(blank), 80)

    def test_window_narrower_than_its_buffer(self):
        # The window is 80 columns of a buffer 120 wide, all "#": every row
        # of the window is blanked, not a run of cells as long as it.
        self.assertEqual(self.run_launched("-w", "120"), 0)
        self.assert_final_screen(2)
        self.assertEqual(read_file(self.path("out")), b"ace")

    def test_window_scrolled_sideways(self):
        # A 200x300 buffer, all "#", its 80 columns of window at column 50:
        # the first line's CR LF scrolls the window back to column 0, and
        # each later clear blanks the window where it is then.
        self.assertEqual(self.run_launched("-w", "200", "-r", "300", "-x", "50"), 0)
        self.assert_final_screen(2)
        self.assertEqual(read_file(self.path("out")), b"ace")

    def test_window_larger_than_one_call_takes(self):
        # A window of 250 by 70 cells, all "#": more than one call of 64 KB
        # of cells, and every band of rows is blanked, the last too.
        self.assertEqual(self.run_launched("-w", "250", size=(250, 70)), 0)
        rows = self.assert_final_screen(2, height=70)
        self.assertEqual(len(rows), 70)


def setUpModule():
    global WINE
    WINE = wine_session.Session()


def tearDownModule():
    if WINE is not None:
        WINE.close()


if __name__ == "__main__":
    build = os.path.abspath(sys.argv.pop(1))
    EXE = os.path.join(build, "tagsnip.exe")
    LAUNCH = os.path.join(build, "win_launch.exe")
    PLATFORM = os.path.join(build, "win_platform.exe")
    POSIX = os.path.abspath(sys.argv.pop(1))
    common.main()
