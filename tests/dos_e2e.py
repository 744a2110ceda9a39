#!/usr/bin/env python3
"""End-to-end tests of TAGSNIP.COM under DOSBox, in one headless session.

Output files and redirected standard output are compared byte for byte
with the POSIX build's on the same inputs; exit levels come from the batch
file's errorlevel tests; the screen comes from the SCRDUMP.COM helper.

Usage: dos_e2e.py DOS-BUILD-DIR POSIX-TAGSNIP
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

DOS_DIR = POSIX = None
HERE = os.path.dirname(os.path.abspath(__file__))
import common  # noqa: E402
from common import BANNER, HELP, USAGE_LINE, reference, report, write_file  # noqa: E402
USAGE_LINES = [BANNER, USAGE_LINE]

CONF = """[sdl]
fullscreen=false
[dosbox]
machine=svga_s3
memsize=16
[cpu]
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
"""

# name, input bytes: completed runs with standard output redirected.
CASES = [
    ("C1", b"a<b>c"),
    ("C2", b"x > y"),
    ("C3", b"<<b>"),
    ("C4", b"abc<def"),
    ("C5", b"<!-- a > b -->"),
    ("C6", b"&lt;\n<p\nclass=x>text\r\nlone\rCR\n"),
    ("C7", b""),
    ("C8", b"ab\x1a<x>cd"),
    ("C9", bytes(range(256))),
    ("C10", b"<" * 40000 + b">done\n"),  # no 16-bit wrap of the count
    ("C11", b"".join(b"<p class=x>line %d</p>\r\n" % i for i in range(3000))),  # many blocks
]
FIXTURES = [("SAMPLE.HTM", os.path.join(HERE, "..", "samples", "sample.html")),
            ("TABLE.HTM", os.path.join(HERE, "fixtures", "table.html")),
            ("DOS.TXT", os.path.join(HERE, "fixtures", "dos.txt"))]


def rc_lines(tag):
    # "if errorlevel N" holds for N and above. DOSBox opens the redirection
    # even when the test fails, so each level has a file of its own, and
    # only those of the levels that held are not empty.
    return [f"if errorlevel {n} echo {n} > {tag}.R{n}" for n in range(4)]


class Session:
    """Runs one batch file of commands in DOSBox and keeps the folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-dos-")
        self.lines = ["@echo off"]

    def add(self, line):
        self.lines.append(line)

    def run_tagsnip(self, tag, tail, stdout=None, screen=False, home=""):
        # home: where the programs and the results are, when the current
        # drive or directory is another ("C:\\"). The tail may hold its own
        # redirections.
        if screen:
            self.add("cls")
        self.add(f"{home}TAGSNIP.COM" + tail + (f" > {home}{stdout}" if stdout else ""))
        self.lines += [line.replace(f"> {tag}", f"> {home}{tag}") for line in rc_lines(tag)]
        if screen:
            self.add(f"{home}SCRDUMP.COM {home}{tag}.SCR")

    def go(self, timeout=300):
        for name in ("TAGSNIP.COM", "SCRDUMP.COM"):
            shutil.copy(os.path.join(DOS_DIR, name), self.dir)
        for name, code in COMS.items():
            self.write(name, code)
        self.add("exit")
        with open(os.path.join(self.dir, "RUN.BAT"), "wb") as f:
            f.write("\r\n".join(self.lines).encode() + b"\r\n")
        conf = os.path.join(self.dir, "DOSBOX.CNF")
        with open(conf, "w") as f:
            f.write(CONF)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   HOME=self.dir)
        # Not as root, so that a read-only file is one for DOSBox too.
        kwargs = {}
        if os.geteuid() == 0:
            os.chmod(self.dir, 0o777)
            for name in os.listdir(self.dir):
                path = os.path.join(self.dir, name)
                if os.stat(path).st_mode & 0o200:
                    os.chmod(path, 0o666)
            kwargs = {"user": 65534, "group": 65534}
        subprocess.run(["dosbox", "-conf", conf, "-c", f"mount c {self.dir}", "-c", "c:",
                        "-c", "RUN.BAT"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=timeout, check=False, cwd=self.dir, **kwargs)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))

    def rc(self, tag):
        return max(n for n in range(4) if self.read(f"{tag}.R{n}").strip())

    def screen_lines(self, tag):
        return [t.decode() for t in self.screen(tag)[0]]

    def screen(self, tag):
        data = self.read(tag + ".SCR")
        rows = [data[r * 160:(r + 1) * 160] for r in range(25)]
        text = [bytes(row[0::2]).rstrip(b" ") for row in rows]
        attrs = [bytes(row[1::2]) for row in rows]
        return text, attrs, (data[4000], data[4001])

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)


# The FAT floppy image mounted as A: (made with dosfstools and mtools):
# name: contents and the attributes that mattrib sets.
FAT_FILES = {
    "LONG.TXT": (b"precious", ""),
    "ARC.TXT": (b"archived and long", "+a"),
    "HID.TXT": (b"hidden", "+h"),
    "SYS.TXT": (b"system", "+s"),
    "RO.TXT": (b"read-only", "+r"),
    "KEEP.TXT": (b"keep", ""),
    "V3FAT.TXT": (b"old contents, longer than the new", ""),
    "V2FAT.TXT": (b"old contents, longer than the new", ""),
    "SUB/B.HTM": (b"<p>b</p>", ""),
    "SUB/LONGNAME.HTM": (b"<p>long</p>", ""),
}
FAT_DIRS = ["SUB"]


def sbin(tool):
    # dosfstools' tools, in sbin, which a user's PATH may leave out.
    return shutil.which(tool, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") or tool


# What the FAT images are made and checked with, and its Debian packages.
FAT_TOOLS = [("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"), ("mmd", "mtools"),
             ("mcopy", "mtools"), ("mattrib", "mtools"), ("mdir", "mtools"), ("mtype", "mtools")]


def make_fat(path):
    subprocess.run([sbin("mkfs.fat"), "-C", path, "1440"], check=True, capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for d in FAT_DIRS:
        subprocess.run(["mmd", "-i", path, "::/" + d], check=True, env=env)
    with tempfile.TemporaryDirectory() as tmp:
        for name, (data, attrs) in FAT_FILES.items():
            src = os.path.join(tmp, "f")
            with open(src, "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", path, src, "::/" + name], check=True, env=env)
            subprocess.run(["mattrib", "-i", path, "-a"] + ([attrs] if attrs else []) +
                           ["::/" + name], check=True, env=env)


def fat(args, img):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return subprocess.run(args[:1] + ["-i", img] + args[1:], capture_output=True, env=env)


def make_image(path, files):
    """A 1.44 MB FAT image holding files (name with '/' for a folder:
    bytes), copied in at once."""
    subprocess.run([sbin("mkfs.fat"), "-C", path, "1440"], check=True, capture_output=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(tmp, name)), exist_ok=True)
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(data)
        r = fat(["mcopy", "-s"] + [os.path.join(tmp, n) for n in sorted(os.listdir(tmp))] + ["::/"], path)
        assert r.returncode == 0, r.stderr


def fill_image(path, leave):
    """Fills the image but for leave bytes (FILL.BIN)."""
    r = fat(["mdir", "::/"], path)
    free = int(re.sub(r"\D", "", re.search(r"([\d ]+) bytes free", r.stdout.decode()).group(1)))
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "FILL.BIN"), "wb") as f:
            f.write(b"f" * (free - leave))
        r = fat(["mcopy", os.path.join(tmp, "FILL.BIN"), "::/"], path)
        assert r.returncode == 0, r.stderr


def image_files(path):
    """Every file on the image, by name, as make_image takes them."""
    with tempfile.TemporaryDirectory() as tmp:
        r = fat(["mcopy", "-s", "-n", "::/*", tmp], path)
        assert r.returncode == 0, r.stderr
        got = {}
        for top, _, names in os.walk(tmp):
            for n in names:
                full = os.path.join(top, n)
                with open(full, "rb") as f:
                    got[os.path.relpath(full, tmp).replace(os.sep, "/")] = f.read()
        return got


def fsck(path):
    """fsck.fat's findings on the image, checking only: "" when clean."""
    r = subprocess.run([sbin("fsck.fat"), "-n", path], capture_output=True, text=True)
    return "" if r.returncode == 0 and "eclaim" not in r.stdout else r.stdout + r.stderr


# Small helper programs in 8086 code, written into each session's folder.
def keys_com(text):
    """Puts text's keys into the BIOS keyboard buffer (int 16h, AH=05h):
    at most 15 keys."""
    assert len(text) <= 15
    code = b"".join(b"\xb4\x05\xb9" + bytes([ord(c), 0]) + b"\xcd\x16" for c in text)
    return code + b"\xcd\x20"


def fill_com(value):
    """Fills its segment from 0200h up to the stack with value, so that the
    next program loaded there finds it."""
    return b"\xbf\x00\x02\xb9\xf0\xfd\xb0" + bytes([value]) + b"\xf3\xaa\xcd\x20"


COMS = {
    # 80 by 50 text (the 8 by 8 font), an X in every cell of its last row.
    "ROWS50.COM": b"\xb8\x12\x11\xb3\x00\xcd\x10" + b"\xb4\x02\xb7\x00\xba\x00\x31\xcd\x10"
                  b"\xb8\x58\x09\xbb\x07\x00\xb9\x50\x00\xcd\x10\xcd\x20",
    # The 80 by 50 screen's cells into DUMP50.SCR.
    "DUMP50.COM": b"\xb4\x3c\x31\xc9\xba\x21\x01\xcd\x21\x89\xc3\x1e\xb8\x00\xb8\x8e\xd8"
                  b"\xb4\x40\xb9\x40\x1f\x31\xd2\xcd\x21\x1f\xb4\x3e\xcd\x21\xcd\x20DUMP50.SCR\0",
    # "a<b>c", Ctrl-Z and Enter, as typed.
    "KEYS.COM": keys_com("a<b>c\x1a\r"),
    # Stays resident, and answers every write to a handle from 5 up (the
    # files a program opens) with none of its bytes written: the answer
    # DOS gives where a disk or device takes nothing.
    "ZERO40.COM": b"\xe9\x19\x00" + b"\x00" * 4
                  + b"\x80\xfc\x40\x75\x0b\x83\xfb\x05\x72\x06\x31\xc0\xfb\xca\x02\x00"
                  + b"\x2e\xff\x2e\x03\x01"
                  + b"\xb8\x21\x35\xcd\x21\x89\x1e\x03\x01\x8c\x06\x05\x01\xba\x07\x01"
                  + b"\xb8\x21\x25\xcd\x21\xba\x12\x00\xb8\x00\x31\xcd\x21",
    # Stays resident, and fails every read from a handle from 5 up but the
    # first with "Read fault" (1Eh, carry set).
    "READERR.COM": b"\xe9\x29\x00" + b"\x00" * 5
                   + b"\x80\xfc\x3f\x75\x1a\x83\xfb\x05\x72\x15"
                   + b"\x2e\xfe\x06\x07\x01\x2e\x80\x3e\x07\x01\x02\x72\x08"
                   + b"\xb8\x1e\x00\xf9\xfb\xca\x02\x00"
                   + b"\x2e\xff\x2e\x03\x01"
                   + b"\xb8\x21\x35\xcd\x21\x89\x1e\x03\x01\x8c\x06\x05\x01\xba\x08\x01"
                   + b"\xb8\x21\x25\xcd\x21\xba\x14\x00\xb8\x00\x31\xcd\x21",
    # Closes handle 1, then runs C:\TAGSNIP.COM C1.IN CL.OUT (resize to
    # 64 KiB, 3Eh, EXEC 4B00h), and exits with its return code (4Dh).
    "CLOSE1.COM": bytes.fromhex(
        "b8004abb0010cd21b8003ebb0100cd218cc8a33301a33701a33b01ba5c01bb2f01b8004bcd21b8004dcd21"
        "b44ccd2100004d0100003d0100003d010000002020202020202020202020000000000d2043312e494e20434c"
        "2e4f55540d433a5c544147534e49502e434f4d00"),
    # Stays resident and counts the writes to handle 1; AX=ABCDh asks
    # it for the count, in BX.
    "WCOUNT.COM": bytes.fromhex(
        "eb250000000000003dcdab75062e8b1e0601cf80fc40750a83fb0175052eff0606012eff2e0201b82135cd21"
        "891e02018c060401ba0801b82125cd21ba1400b80031cd21"),
    # Writes that count, two bytes, to C:\WCOUNT.TXT.
    "WREPORT.COM": bytes.fromhex(
        "b8cdabcd21891e2a01b8003c31c9ba2c01cd2189c3b80040b90200ba2a01cd21b8003ecd21b8004ccd21000043"
        "3a5c57434f554e542e54585400"),
    "FILL00.COM": fill_com(0x00),
    "FILLFF.COM": fill_com(0xFF),
}


# Sessions of their own, for runs that may not end, all run at once with
# the main one: name: the function that adds their lines.
OWN = {}
RUNS = {}


def own_session(build):
    OWN[build.__name__] = build
    return build


def run_session(s, timeout):
    """Runs s; hung tells whether its lines did not all run (DOSBox stopped
    after timeout seconds, or gone)."""
    s.add("echo done > DONE.TXT")
    try:
        s.go(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass
    s.hung = not s.exists("DONE.TXT")


def posix_run(path_in, tmp):
    out = os.path.join(tmp, "posix.out")
    r = subprocess.run([POSIX, path_in, out], capture_output=True, start_new_session=True)
    with open(out, "rb") as f:
        return r.returncode, f.read(), r.stdout


S = None

# Runs on A: under DOS 5: tag, operands.
FAT_RUNS = [
    ("F1", " C1.IN A:\\LONG.TXT"),     # emptied for certain
    ("F2", " C1.IN A:\\ARC.TXT"),      # and its archive bit kept
    ("F3", " C1.IN A:\\HID.TXT"),
    ("F4", " C1.IN A:\\SYS.TXT"),
    ("F5", " C1.IN A:\\RO.TXT"),
    ("F6", " C1.IN A:\\KEEP.*"),
    ("F7", " C1.IN A:\\W?.TXT"),
    ("F8", " C1.IN A:\\*.OUT"),
    ("F9", " C1.IN A:\\SUB"),
    ("F10", " C1.IN A:\\SUB\\"),
    ("F11", " C1.IN A:\\"),
    ("F12", " C1.IN A:"),
    ("F13", " C1.IN A:\\SUB\\.."),
    ("F14", " C1.IN NUL"),              # a device is no directory
]
# Before DOS 3, from A:\SUB: the same file spelled otherwise (tag,
# operands, the input's name on A:).
SPELLINGS = [
    ("N1", " B.HTM A:\\SUB\\B.HTM", "SUB/B.HTM"),
    ("N2", " B.HTM .\\B.HTM", "SUB/B.HTM"),
    ("N3", " B.HTM ..\\SUB\\B.HTM", "SUB/B.HTM"),
    ("N4", " B.HTM A:B.HTM", "SUB/B.HTM"),
    ("N5", " B.HTM \\SUB\\B.HTM", "SUB/B.HTM"),
    ("N6", " B.HTM /SUB/B.HTM", "SUB/B.HTM"),
    ("N7", " B.HTM b.htm", "SUB/B.HTM"),
    ("N8", " B.HTM B.HTMLX", "SUB/B.HTM"),
    ("N9", " B.HTM A:\\SUB\\.\\..\\SUB\\B.HTM", "SUB/B.HTM"),
    ("N10", " \\SUB\\B.HTM a:\\sub\\B.htm", "SUB/B.HTM"),
    ("N11", " LONGNAME.HTM LONGNAMEXYZ.HTM", "SUB/LONGNAME.HTM"),
    ("N12", " A:\\SUB\\LONGNAME.HTM ..\\SUB\\LONGNAMEX.HTMX", "SUB/LONGNAME.HTM"),
    ("N13", ' B.HTM "B .HTM"', "SUB/B.HTM"),
]
# ...and other files, still written.
OTHER_FILES = [("N30", " B.HTM ..\\B.HTM"), ("N31", " B.HTM A:\\SUB\\BB.HTM")]


def setUpModule():
    global S, T
    missing = sorted({"%s (Debian package %s)" % (t, p) for t, p in FAT_TOOLS if sbin(t) == t})
    if missing:
        raise unittest.SkipTest("needs " + ", ".join(missing))
    S = Session()
    for name, data in CASES:
        S.write(name + ".IN", data)
        S.add("FILLFF.COM")  # what the start-up clears holds 0xFF
        S.run_tagsnip(name, f" {name}.IN {name}.OUT", stdout=f"{name}.SO")
    for name, src in FIXTURES:
        shutil.copy(src, os.path.join(S.dir, name))
        S.run_tagsnip("F" + name[:3], f" {name} F{name[:3]}.OUT", stdout=f"F{name[:3]}.SO")
    # Usage: no file touched, banner and usage on the screen.
    for tag, tail in [("U0", ""), ("U1", " C1.IN"), ("U3", " C1.IN U3.OUT EXTRA")]:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO", screen=True)
    for tag, tail in [("H1", " /?"), ("H2", " --help"), ("H3", " --version")]:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO")
    # Errors.
    S.write("KEEP.TXT", b"keep me")
    S.run_tagsnip("E1", " NOFILE.HTM KEEP.TXT", stdout="E1.SO", screen=True)
    S.run_tagsnip("E2", " NODIR\\X.HTM E2.OUT", stdout="E2.SO", screen=True)
    S.run_tagsnip("E3", " C1.IN NODIR\\E3.OUT", stdout="E3.SO", screen=True)
    S.write("SAME.HTM", b"<p>the input</p>")
    S.run_tagsnip("E4", " SAME.HTM SAME.HTM", stdout="E4.SO", screen=True)
    S.run_tagsnip("E5", " same.htm C:\\.\\SAME.HTM", stdout="E5.SO", screen=True)
    S.write("RO.TXT", b"precious")
    os.chmod(os.path.join(S.dir, "RO.TXT"), 0o444)  # read-only as DOSBox shows it
    S.run_tagsnip("E6", " C1.IN RO.TXT", stdout="E6.SO", screen=True)
    # Operands split as the start-up does: quotes, tabs, backslash-quote.
    S.run_tagsnip("Q1", ' "C1.IN" Q1.OUT', stdout="Q1.SO")
    S.run_tagsnip("Q2", ' "C1.IN"Q2.OUT', stdout="Q2.SO")
    S.run_tagsnip("Q3", " \tC1.IN\t\tQ3.OUT\t", stdout="Q3.SO")
    S.run_tagsnip("Q4", ' "" C1.IN "" Q4.OUT', stdout="Q4.SO")
    S.run_tagsnip("Q5", ' "NO SUCH.HTM" Q5.OUT', stdout="Q5.SO", screen=True)
    # Quotes balanced for DOSBox's own parsing of the redirection.
    S.run_tagsnip("Q6", ' NO\\"P\\"E.HTM Q6.OUT', stdout="Q6.SO", screen=True)
    # Earlier DOS versions, as DOSBox reports them: before DOS 4 the output
    # is opened without the extended open, before DOS 3 without TRUENAME.
    for major, minor in [(3, 30), (2, 11)]:
        v = f"V{major}"
        S.add(f"ver set {major} {minor}")
        S.write(f"{v}OLD.TXT", b"old contents, longer than the new")
        # (Standard output on the screen: a file on the output's drive
        # would be refused, as it may be the output.)
        S.run_tagsnip(f"{v}A", f" C1.IN {v}OLD.TXT")
        S.run_tagsnip(f"{v}B", f" C1.IN {v}NEW.TXT", stdout=f"{v}B.SO")
        S.run_tagsnip(f"{v}C", " C1.IN RO.TXT", stdout=f"{v}C.SO")
        S.run_tagsnip(f"{v}D", " SAME.HTM same.htm", stdout=f"{v}D.SO")
        # The start-up's argv[0] where DOS gives no program path: empty,
        # whatever the memory held.
        S.add("FILLFF.COM")
        S.add(f"SCRDUMP.COM {v}ARG.SCR")
    # On the FAT image, where the driver ignores a write of nothing.
    make_fat(os.path.join(S.dir, "A.IMG"))
    S.add("imgmount a A.IMG -t floppy")
    for tag, tail in FAT_RUNS:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO", screen=True)
    for major, minor in [(3, 30), (2, 11)]:
        S.add(f"ver set {major} {minor}")
        S.run_tagsnip(f"V{major}F", f" C1.IN A:\\V{major}FAT.TXT", stdout=f"V{major}F.SO")
        S.run_tagsnip(f"V{major}H", " C1.IN A:\\HID.TXT", stdout=f"V{major}H.SO")
    # Before DOS 3, the same file by other spellings, from A:\SUB.
    S.write("V2SAME.HTM", b"<p>the input</p>")
    for tag, tail in [("N20", " V2SAME.HTM C:\\V2SAME.HTM"), ("N21", " V2SAME.HTM .\\V2SAME.HTM")]:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO", screen=True)
    S.add("A:")
    S.add("cd \\SUB")
    for tag, tail, _ in SPELLINGS:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO", screen=True, home="C:\\")
    for tag, tail in OTHER_FILES:
        S.run_tagsnip(tag, tail, stdout=f"{tag}.SO", home="C:\\")
    S.add("C:")
    S.add("ver set 5 0")
    # A completed run on the console: the final screen.
    S.add("cls")
    S.run_tagsnip("S1", " SAMPLE.HTM S1.OUT")
    S.add("SCRDUMP.COM S1.SCR")
    # Start in blinking light grey on blue (DOSBox's ANSI driver): the clears
    # use that colour with the blink bit cleared.
    S.add("echo \x1b[5;37;44m\x1b[2J")
    S.run_tagsnip("B1", " C1.IN B1.OUT")
    S.add("SCRDUMP.COM B1.SCR")
    T = safe_session()
    for name, build in OWN.items():
        RUNS[name] = Session()
        build(RUNS[name])
    runs = [(S, 300), (T, 300)] + [(s, 60) for s in RUNS.values()]
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for f in [pool.submit(run_session, s, timeout) for s, timeout in runs]:
            f.result()


def tearDownModule():
    for s in [S, T] + list(RUNS.values()):
        if s is not None:
            shutil.rmtree(s.dir, ignore_errors=True)


@own_session
def null_input(s):
    # DOSBox's NUL gives zeros for ever: a run that reads it would not end.
    s.run_tagsnip("D1", " NUL D1.OUT", stdout="D1.SO")


class CompletedRuns(unittest.TestCase):
    def test_same_bytes_as_posix(self):
        self.assertFalse(S.hung, "the main session did not end")
        tmp = tempfile.mkdtemp()
        try:
            runs = [(n, n + ".IN", n) for n, _ in CASES] + \
                   [("F" + n[:3], n, "F" + n[:3]) for n, _ in FIXTURES]
            for tag, src, out in runs:
                with self.subTest(tag):
                    rc, want_out, want_so = posix_run(os.path.join(S.dir, src), tmp)
                    self.assertEqual(rc, 0)
                    self.assertEqual(S.rc(tag), 0)
                    self.assertEqual(S.read(out + ".OUT"), want_out)
                    self.assertEqual(S.read(out + ".SO"), want_so)
        finally:
            shutil.rmtree(tmp)

    def test_null_device_as_input_is_empty(self):
        s = RUNS["null_input"]
        self.assertFalse(s.hung, "TAGSNIP NUL D1.OUT did not end")
        rc, want_out, want_so = posix_run("/dev/null", s.dir)
        self.assertEqual((s.rc("D1"), s.read("D1.OUT"), s.read("D1.SO")), (rc, want_out, want_so))

    def test_count_does_not_wrap(self):
        self.assertTrue(S.read("C10.SO").endswith(b"40000 HTML codes removed...\r\n\r\n" + BANNER))

    def test_final_screen(self):
        text, attrs, cursor = S.screen("S1")
        self.assertEqual(text[0], b"22 HTML codes removed...")
        self.assertEqual(text[1], b"")
        self.assertEqual(text[2], BANNER)
        self.assertTrue(all(t == b"" for t in text[3:]))
        self.assertEqual(cursor, (2, len(BANNER)))
        # Blanks in the start-up colour (light grey on black after cls).
        self.assertEqual(set(attrs[10]), {0x07})
        self.assertEqual(S.rc("S1"), 0)

    def test_clear_in_start_up_colour_without_blink(self):
        text, attrs, _ = S.screen("B1")
        self.assertEqual(text[0], b"1 HTML codes removed...")
        self.assertEqual(set(attrs[10]), {0x17})  # 0x97 at start, blink cleared
        self.assertEqual(S.rc("B1"), 0)

    def test_program_path_as_argv0(self):
        # From the environment block, as the start-up finds it on DOS 3+;
        # before, none (its static memory cleared first).
        self.assertEqual(S.read("S1.SCR")[4002:], b"C:\\SCRDUMP.COM")
        self.assertEqual(S.read("V3ARG.SCR")[4002:], b"C:\\SCRDUMP.COM")
        self.assertEqual(S.read("V2ARG.SCR")[4002:], b"")


class Usage(unittest.TestCase):
    def test_wrong_operand_count(self):
        for tag in ("U0", "U1", "U3"):
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 1)
                text, _, _ = S.screen(tag)
                self.assertEqual(text[:2], USAGE_LINES)
                self.assertEqual(S.read(tag + ".SO"), b"")
        self.assertFalse(S.exists("U3.OUT"))

    def test_help_and_version_alone(self):
        help = HELP + b"See README.TXT.\r\n"
        for tag, out in (("H1", help), ("H2", help), ("H3", BANNER + b"\r\n")):
            with self.subTest(tag):
                self.assertEqual((S.rc(tag), S.read(tag + ".SO")), (0, out))


class Errors(unittest.TestCase):
    def message(self, tag):
        text, _, _ = S.screen(tag)
        return text[0]

    def test_messages_and_levels(self):
        table = [
            ("E1", b"TAGSNIP: cannot open input file NOFILE.HTM: File not found"),
            ("E2", b"TAGSNIP: cannot open input file NODIR\\X.HTM: Path not found"),
            ("E3", b"TAGSNIP: cannot create output file NODIR\\E3.OUT: Path not found"),
            ("E4", b"TAGSNIP: input and output are the same file: SAME.HTM"),
            ("E5", b"TAGSNIP: input and output are the same file: C:\\.\\SAME.HTM"),
            # DOSBox's reason for a host file it may not write varies.
            ("E6", b"TAGSNIP: cannot create output file RO.TXT: "),
            ("Q5", b"TAGSNIP: cannot open input file NO SUCH.HTM: File not found"),
            ("Q6", b"TAGSNIP: cannot open input file NO\"P\"E.HTM: "),  # DOSBox: Path not found
        ]
        for tag, msg in table:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 2)
                got = self.message(tag)
                self.assertEqual(got[:len(msg)] if msg.endswith(b": ") else got, msg)
                self.assertEqual(S.read(tag + ".SO"), b"")

    def test_earlier_dos_versions(self):
        for v in ("V3", "V2"):
            with self.subTest(v):
                # An existing file truncated in place, a new one created.
                for tag, out in [(v + "A", v + "OLD.TXT"), (v + "B", v + "NEW.TXT")]:
                    self.assertEqual(S.rc(tag), 0)
                    self.assertEqual(S.read(out), b"ac")
                # A read-only file and the input given twice refused untouched.
                self.assertEqual((S.rc(v + "C"), S.read("RO.TXT")), (2, b"precious"))
                self.assertEqual((S.rc(v + "D"), S.read("SAME.HTM")), (2, b"<p>the input</p>"))

    def test_nothing_lost(self):
        self.assertEqual(S.read("KEEP.TXT"), b"keep me")
        self.assertEqual(S.read("SAME.HTM"), b"<p>the input</p>")
        self.assertEqual(S.read("RO.TXT"), b"precious")


class FatImage(unittest.TestCase):
    """A: is a FAT image: its files and directory as DOS leaves them."""

    def img(self):
        return os.path.join(S.dir, "A.IMG")

    def file(self, name):
        r = fat(["mtype", "::/" + name], self.img())
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def attrs(self, name):
        r = fat(["mattrib", "::/" + name], self.img())
        return set(r.stdout.decode().split("::/")[0].split())

    def message(self, tag):
        text, _, _ = S.screen(tag)
        return text[0].decode()

    def test_output_emptied_for_certain(self):
        for tag, name in [("F1", "LONG.TXT"), ("F2", "ARC.TXT"), ("V3F", "V3FAT.TXT"),
                          ("V2F", "V2FAT.TXT")]:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 0)
                self.assertEqual(self.file(name), b"ac")
        self.assertEqual(self.attrs("ARC.TXT"), {"A"})

    def test_refused_untouched(self):
        denied = "Access denied"
        table = [
            ("F3", "A:\\HID.TXT", denied), ("F4", "A:\\SYS.TXT", denied),
            ("F5", "A:\\RO.TXT", denied),
            ("F6", "A:\\KEEP.*", "Wildcards not allowed"),
            ("F7", "A:\\W?.TXT", "Wildcards not allowed"),
            ("F8", "A:\\*.OUT", "Wildcards not allowed"),
            ("F9", "A:\\SUB", "Is a directory"), ("F10", "A:\\SUB\\", "Is a directory"),
            ("F11", "A:\\", "Is a directory"), ("F12", "A:", "Is a directory"),
            ("F13", "A:\\SUB\\..", "Is a directory"),
        ]
        for tag, name, why in table:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 2)
                self.assertEqual(self.message(tag),
                                 f"TAGSNIP: cannot create output file {name}: {why}")
                self.assertEqual(S.read(tag + ".SO"), b"")
        for v in ("V3H", "V2H"):
            with self.subTest(v):
                self.assertEqual(S.rc(v), 2)
        for name, (data, _) in FAT_FILES.items():
            if name not in ("LONG.TXT", "ARC.TXT", "V3FAT.TXT", "V2FAT.TXT"):
                with self.subTest(name):
                    self.assertEqual(self.file(name), data)
        self.assertEqual(self.attrs("HID.TXT"), {"H"})
        self.assertEqual(self.attrs("SYS.TXT"), {"S"})

    def test_a_device_still_written(self):
        self.assertEqual(S.rc("F14"), 0)

    def test_same_file_by_any_spelling_before_dos_3(self):
        for tag, tail, name in SPELLINGS:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 2)
                out = tail.split(" ", 2)[2].strip('"')
                self.assertEqual(self.message(tag),
                                 f"TAGSNIP: input and output are the same file: {out}")
                self.assertEqual(self.file(name), FAT_FILES[name][0])
        for tag, out in [("N20", "C:\\V2SAME.HTM"), ("N21", ".\\V2SAME.HTM")]:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 2)
                self.assertEqual(self.message(tag),
                                 f"TAGSNIP: input and output are the same file: {out}")
                self.assertEqual(S.read("V2SAME.HTM"), b"<p>the input</p>")
        for tag, name in [("N30", "B.HTM"), ("N31", "SUB/BB.HTM")]:
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 0)
                self.assertEqual(self.file(name), b"b")

    def test_directory_sound(self):
        # Only the files the runs made beside the image's own, each once,
        # and a file system that fsck finds clean (no lost cluster).
        r = fat(["mdir", "-/", "-a", "-b", "::/"], self.img())
        names = sorted(r.stdout.decode().split())
        want = sorted(["::/" + n for n in FAT_FILES] + ["::/%s/" % d for d in FAT_DIRS] +
                      ["::/B.HTM", "::/SUB/BB.HTM"])
        self.assertEqual(names, want)
        r = subprocess.run([sbin("fsck.fat"), "-n", self.img()], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("eclaim", r.stdout)


class Operands(unittest.TestCase):
    def test_quotes_and_tabs(self):
        for tag in ("Q1", "Q2", "Q3", "Q4"):
            with self.subTest(tag):
                self.assertEqual(S.rc(tag), 0)
                self.assertEqual(S.read(tag + ".OUT"), b"ac")


# The files of each FAT image of the safety runs: a root directory filled
# into its last sector, where a file's clusters freed and taken again by
# the directory or another file would show.
SAFE_FILES = dict(
    {"NOEXT": b"<p>no extension</p>", "OUT.TXT": b"old output, longer than the new",
     "F1.HTM": b"<p>f1</p>", "F2.HTM": b"<p>f2</p>", "G1.HTM": b"<p>g1</p>",
     "SUB/PAGE.HTM": b"<p>page</p>", "SUB/G0006": b"<p>g6</p>", "SUB/G0007.HTM": b"<p>g7</p>",
     "SUB/IN.HTM": b"<p>in</p>", "SUB/OUT.TXT": b"old output, longer than the new",
     "SUB/KEPT.TXT": b"old output, longer than the new"},
    **{"R%03d.TXT" % i: b"bystander %d\r\n" % i * 40 for i in range(204)})
# DOS version, and the drive its image is mounted as.
SAFE_VERSIONS = [((7, 10), "E"), ((5, 0), "A"), ((3, 30), "B"), ((2, 11), "D")]
# tag, operands (X the drive), whether from X:\SUB, and the message.
SAFE_RUNS = [
    # Trailing dots, which DOS's open drops and TRUENAME may keep.
    ("T1", r" X:\NOEXT X:\NOEXT.", False, r"input and output are the same file: X:\NOEXT."),
    ("T2", r" X:\SUB\PAGE.HTM X:\SUB.\PAGE.HTM", False,
     r"input and output are the same file: X:\SUB.\PAGE.HTM"),
    ("T3", r" X:\SUB.\PAGE.HTM X:\SUB\PAGE.HTM", False,
     r"input and output are the same file: X:\SUB\PAGE.HTM"),
    ("T4", r" ..\sub.\g0007.htm G0007.HTM", True, r"input and output are the same file: G0007.HTM"),
    ("T5", r" \SUB.\G0006. G0006", True, r"input and output are the same file: G0006"),
    # A wildcard in the input: DOS's open takes the first match.
    ("W1", r" X:\F?.HTM X:\F1.HTM", False, r"cannot open input file X:\F?.HTM: Wildcards not allowed"),
    ("W2", r" X:\G*.* X:\G1.HTM", False, r"cannot open input file X:\G*.*: Wildcards not allowed"),
    # A standard handle that is a file on the drive of an output that was
    # there before may be the output, whatever its size: it is not
    # touched. COMMAND hands standard output over emptied, or new.
    ("R1", r" X:\SUB\IN.HTM X:\SUB\OUT.TXT >> X:\SUB\OUT.TXT", False,
     r"cannot create output file X:\SUB\OUT.TXT: May be open on another handle"),
    ("R2", r" X:\SUB\IN.HTM X:\OUT.TXT < X:\OUT.TXT", False,
     r"cannot create output file X:\OUT.TXT: May be open on another handle"),
    ("R4", r" X:\SUB\IN.HTM X:\NEW1.TXT > X:\NEW1.TXT", False,
     r"cannot create output file X:\NEW1.TXT: May be open on another handle"),
    ("R5", r" X:\SUB\IN.HTM X:\SUB\N2.TXT >> X:\SUB\N2.TXT", False,
     r"cannot create output file X:\SUB\N2.TXT: May be open on another handle"),
    ("R6", r" IN.HTM N3.TXT > N3.TXT", True,
     r"cannot create output file N3.TXT: May be open on another handle"),
]
# What the runs leave: COMMAND's redirections made these.
SAFE_LEFT = {"NEW1.TXT": b"", "SUB/N2.TXT": b"", "SUB/N3.TXT": b""}
T = None


def safe_session():
    t = Session()
    for (major, minor), drive in SAFE_VERSIONS:
        make_image(os.path.join(t.dir, f"SAFE{drive}.IMG"), SAFE_FILES)
        t.add(f"imgmount {drive} SAFE{drive}.IMG -t floppy")
        t.add(f"ver set {major} {minor}")
        for tag, tail, in_sub, _ in SAFE_RUNS:
            if in_sub:
                t.add(f"{drive}:")
                t.add("cd \\SUB")
            t.run_tagsnip(drive + tag, tail.replace("X:", drive + ":"), screen=True,
                          home="C:\\" if in_sub else "")
            if in_sub:
                t.add("C:")
        # Standard output on another drive: the output made anew; on the
        # same drive, an output that this run creates.
        t.run_tagsnip(drive + "R3", f" {drive}:\\SUB\\IN.HTM {drive}:\\SUB\\KEPT.TXT", stdout=drive + "R3.SO")
        t.run_tagsnip(drive + "R7", f" {drive}:\\SUB\\IN.HTM {drive}:\\SUB\\MADE.TXT > {drive}:\\SUB\\LOG.TXT")
    t.add("ver set 5 0")
    return t


class Safety(unittest.TestCase):
    """On FAT images under DOS 7.1, 5.0, 3.30 and 2.11: no spelling,
    wildcard or redirection of the same file empties it, and no file is
    lost."""

    def test_refused_untouched(self):
        self.assertFalse(T.hung)
        for (major, minor), drive in SAFE_VERSIONS:
            for tag, _, _, msg in SAFE_RUNS:
                with self.subTest(f"DOS {major}.{minor} {tag}"):
                    self.assertEqual(T.screen_lines(drive + tag)[0],
                                     "TAGSNIP: " + msg.replace("X:", drive + ":"))
                    self.assertEqual(T.rc(drive + tag), 2)

    def test_no_file_lost_and_the_disk_sound(self):
        for (major, minor), drive in SAFE_VERSIONS:
            with self.subTest(f"DOS {major}.{minor}"):
                img = os.path.join(T.dir, f"SAFE{drive}.IMG")
                self.assertEqual((T.rc(drive + "R3"), T.rc(drive + "R7")), (0, 0))
                want = dict(SAFE_FILES, **SAFE_LEFT, **{"SUB/KEPT.TXT": b"in", "SUB/MADE.TXT": b"in",
                                                        "SUB/LOG.TXT": report(2)})
                got = image_files(img)
                self.assertEqual(sorted(got), sorted(want))
                for name in want:
                    self.assertEqual(got[name], want[name], name)
                self.assertEqual(fsck(img), "")


@own_session
def keyboard(s):
    s.add("KEYS.COM")
    s.run_tagsnip("K1", " CON K1.OUT", stdout="K1.SO")
    s.add("KEYS.COM")
    s.run_tagsnip("K2", " CON CON", screen=True)
    s.run_tagsnip("K3", " NUL NUL", stdout="K3.SO")


PRINTER_RUNS = [("P1", "PRN", "P1.OUT"), ("P2", "LPT1", "P2.OUT"), ("P3", "prn.htm", "P3.OUT"),
                ("P4", "lpt1.txt", "P4.OUT"), ("P5", "PRN", "PAGE.HTM")]  # operands swapped


@own_session
def printer(s):
    make_image(os.path.join(s.dir, "P.IMG"), dict(SAFE_FILES, **{"PAGE.HTM": b"<p>page</p>"}))
    s.add("imgmount a P.IMG -t floppy")
    for tag, dev, out in PRINTER_RUNS:
        s.run_tagsnip(tag, f" {dev} A:\\{out}", stdout=tag + ".SO")


class Devices(unittest.TestCase):
    """Devices as the input: the keyboard is read (keys put in the BIOS's
    buffer first), a printer reads as nothing, as MS-DOS's printer driver
    answers a read; a character device as both operands runs."""

    def test_keyboard_as_input_and_devices_as_both(self):
        s = RUNS["keyboard"]
        self.assertFalse(s.hung, "a run from the keyboard did not end")
        tmp = os.path.join(s.dir, "posix")
        os.mkdir(tmp)
        s.write("typed", b"a<b>c")
        rc, out, so = posix_run(os.path.join(s.dir, "typed"), tmp)
        self.assertEqual((s.rc("K1"), s.read("K1.OUT"), s.read("K1.SO")), (rc, out, so))
        # Run, not refused: the last clear leaves the count.
        self.assertEqual((s.rc("K2"), s.screen_lines("K2")[0]), (0, "1 HTML codes removed..."))
        rc, _, so = posix_run("/dev/null", tmp)
        self.assertEqual((s.rc("K3"), s.read("K3.SO")), (rc, so))

    def test_printer_as_input_reads_as_empty(self):
        s = RUNS["printer"]
        self.assertFalse(s.hung, "a run from a printer did not end")
        rc, out, so = posix_run("/dev/null", s.dir)
        img = os.path.join(s.dir, "P.IMG")
        got = image_files(img)
        for tag, dev, name in PRINTER_RUNS:
            with self.subTest(tag):
                self.assertEqual((s.rc(tag), got.get(name), s.read(tag + ".SO")), (rc, out, so))
        for name, data in SAFE_FILES.items():
            self.assertEqual(got[name], data, name)
        self.assertEqual(fsck(img), "")


BIG = b"".join(b"line %05d of text, no tag in it\r\n" % i for i in range(2000))
FULL_FILES = {"OLD.TXT": b"old\r\n" * 200, "KEEP.TXT": b"keep me"}
# tag, drive, DOS version, output, free bytes left on its image: a write
# cut short, a disk full from the first write, and (DOS 5) disks that fill
# where a write begins at a cluster's start.
def full_runs():
    runs = []
    for version in [(5, 0), (3, 30), (2, 11)]:
        for out in ("NEW.TXT", "OLD.TXT"):
            leaves = (20 * 1024, 0) + ((8 * 1024, 16 * 1024, 24 * 1024) if version == (5, 0) else ())
            for leave in leaves:
                tag = f"V{version[0]}{out[0]}{leave // 1024}"
                runs.append((tag, "EFGHIJKLMNOP"[len(runs) % 12], version, out, leave))
    return runs


FULL_RUNS = full_runs()


@own_session
def full_disk(s):
    s.write("BIG.HTM", BIG)
    for tag, drive, (major, minor), out, leave in FULL_RUNS:
        make_image(os.path.join(s.dir, tag + ".IMG"), FULL_FILES)
        fill_image(os.path.join(s.dir, tag + ".IMG"), leave)
        s.add(f"imgmount {drive} {tag}.IMG -t floppy")
        s.add(f"ver set {major} {minor}")
        s.run_tagsnip(tag, f" BIG.HTM {drive}:\\{out}", screen=True)
        s.add(f"imgmount -u {drive}")
    s.add("ver set 5 0")


@own_session
def zero_writes(s):
    s.write("IN.HTM", BIG)
    s.add("ZERO40.COM")
    s.run_tagsnip("W0", " IN.HTM W0.OUT", stdout="W0.SO")


# A folder whose entries are, in order: a file, a free slot (BBB.TXT
# deleted), a file with a long name (its parts, then LONGOU~1.TXT), and
# one after it; and a folder without a gap.
LONG_FILES = {"IN.HTM": b"<p>new</p>", "SUB/AAA.TXT": b"aaa", "SUB/BBB.TXT": b"bbb",
              "SUB/Long Output Name.txt": b"old, long named", "SUB/CCC.TXT": b"ccc", "TIGHT/DDD.TXT": b"ddd"}


@own_session
def long_name(s):
    img = os.path.join(s.dir, "L.IMG")
    make_image(img, {})
    src = os.path.join(s.dir, "piece")
    for d in ("SUB", "TIGHT"):
        assert fat(["mmd", "::/" + d], img).returncode == 0
    for name, data in LONG_FILES.items():  # one by one: the entries in this order
        write_file(src, data)
        r = fat(["mcopy", src, "::/" + name], img)
        assert r.returncode == 0, r.stderr
    os.unlink(src)
    r = fat(["mdel", "::/SUB/BBB.TXT"], img)
    assert r.returncode == 0, r.stderr
    s.add("imgmount a L.IMG -t floppy")
    for tag, out in [("L1", r"A:\SUB\LONGOU~1.TXT"), ("L2", r"A:\SUB\CCC.TXT"), ("L3", r"A:\TIGHT\DDD.TXT")]:
        s.run_tagsnip(tag, rf" A:\IN.HTM {out}", screen=True)


class LongNames(unittest.TestCase):
    """An output the FAT driver would not empty in place (DOSBox's) is made
    again only where its entry keeps its slot: never where a long name's
    parts or a free slot stand before it, which DOS cannot tell apart."""

    def test_long_name_kept_whole(self):
        s = RUNS["long_name"]
        self.assertFalse(s.hung)
        for tag, out in [("L1", r"A:\SUB\LONGOU~1.TXT"), ("L2", r"A:\SUB\CCC.TXT")]:
            with self.subTest(tag):
                self.assertEqual(s.screen_lines(tag)[0], f"TAGSNIP: cannot create output file {out}: File not emptied")
                self.assertEqual(s.rc(tag), 2)
        self.assertEqual(s.rc("L3"), 0)
        img = os.path.join(s.dir, "L.IMG")
        self.assertEqual(fsck(img), "")
        want = dict(LONG_FILES, **{"TIGHT/DDD.TXT": b"new"})
        del want["SUB/BBB.TXT"]
        self.assertEqual(image_files(img), want)


@own_session
def null_output(s):
    s.write("T100.HTM", b"<a>x" * 100)
    s.add("WCOUNT.COM")
    s.run_tagsnip("NU", " T100.HTM NU.OUT > NUL")
    s.add("WREPORT.COM")
    s.add("copy WCOUNT.TXT NU.CNT")
    s.run_tagsnip("CN", " T100.HTM CN.OUT")
    s.add("WREPORT.COM")


class NullDevice(unittest.TestCase):
    def test_standard_output_on_nul_gets_the_final_count_alone(self):
        # NUL throws away what it gets: its progress lines are not made, and
        # the final count and the banner go out in one write, where the
        # console gets a write a line.
        s = RUNS["null_output"]
        self.assertFalse(s.hung)
        self.assertEqual((s.rc("NU"), s.read("NU.OUT")), (0, b"x" * 100))
        to_nul = int.from_bytes(s.read("NU.CNT"), "little")
        to_con = int.from_bytes(s.read("WCOUNT.TXT"), "little") - to_nul
        self.assertEqual(to_nul, 1)
        self.assertGreaterEqual(to_con, 100)


@own_session
def read_error(s):
    s.write("IN.HTM", BIG)
    s.add("READERR.COM")
    s.run_tagsnip("RE", " IN.HTM RE.OUT", stdout="RE.SO", screen=True)


@own_session
def closed_stdout(s):
    s.write("C1.IN", b"a<b>c")
    s.add("cls")
    s.add("CLOSE1.COM")
    s.lines += rc_lines("CL")
    s.add("SCRDUMP.COM CL.SCR")


class ClosedHandle(unittest.TestCase):
    def test_a_closed_standard_output_takes_no_file(self):
        # Started with handle 1 closed, the program gives it the NUL device
        # first: the input opened next is not taken for standard output, and
        # the progress lines are reported lost, as on a closed handle, after
        # the whole output.
        s = RUNS["closed_stdout"]
        self.assertFalse(s.hung)
        self.assertEqual((s.rc("CL"), s.read("CL.OUT")), (2, b"ac"))
        self.assertEqual(s.screen_lines("CL")[0], "TAGSNIP: error writing standard output: Invalid handle")


class ReadError(unittest.TestCase):
    def test_a_failed_read_ends_the_run_with_what_was_read_written(self):
        # The first read's block is filtered and written, whole; the
        # second fails: an error, never the end of the input.
        s = RUNS["read_error"]
        self.assertFalse(s.hung, "a run whose read fails did not end")
        self.assertEqual(s.screen_lines("RE")[0], "TAGSNIP: error reading IN.HTM: Read fault")
        self.assertEqual(s.rc("RE"), 2)
        want, _ = reference(BIG[:6 * 1024])  # the first block, read whole
        self.assertEqual(s.read("RE.OUT"), want)


class FullDisk(unittest.TestCase):
    """A disk that fills during the run: the first short write stops it with
    "Disk full" and errorlevel 2, and fsck finds the disk clean; under each
    DOS version, for a new output and an existing one, on images of their
    own."""

    def test_a_write_that_takes_nothing_ends_the_run(self):
        # Written again, it would take nothing for ever.
        s = RUNS["zero_writes"]
        self.assertFalse(s.hung, "a run whose writes take nothing did not end")
        self.assertEqual(s.rc("W0"), 2)
        self.assertEqual(s.read("W0.SO"), b"")

    def test_stops_at_the_first_short_write(self):
        s = RUNS["full_disk"]
        self.assertFalse(s.hung, "a run on a full disk did not end")
        want, _ = reference(BIG)
        for tag, drive, _, out, _ in FULL_RUNS:
            with self.subTest(tag):
                self.assertEqual(s.screen_lines(tag)[0], f"TAGSNIP: error writing {drive}:\\{out}: Disk full")
                self.assertEqual(s.rc(tag), 2)
                img = os.path.join(s.dir, tag + ".IMG")
                self.assertEqual(fsck(img), "")
                got = image_files(img)
                self.assertEqual(got["KEEP.TXT"], FULL_FILES["KEEP.TXT"])
                # What was written is the output's start.
                self.assertTrue(want.startswith(got[out]), out)


MEMORY_FILES = dict(SAFE_FILES, **{"IN.HTM": b"a<b>c", "KEEP.TXT": b"keep me"})


@own_session
def memory(s):
    # About 41 KB left of DOSBox's 632: less than the program's segment.
    make_image(os.path.join(s.dir, "M.IMG"), MEMORY_FILES)
    s.add("imgmount a M.IMG -t floppy")
    s.add("loadfix -590")
    s.add("cls")
    s.run_tagsnip("M1", "")
    s.run_tagsnip("M2", r" A:\IN.HTM A:\KEEP.TXT")
    s.run_tagsnip("M3", r" A:\IN.HTM A:\M3.OUT")
    s.add("loadfix -f")
    s.add("SCRDUMP.COM M.SCR")


class Memory(unittest.TestCase):
    def test_too_little_memory_refused(self):
        s = RUNS["memory"]
        self.assertFalse(s.hung, "a run with too little memory did not end")
        lines = s.screen_lines("M")
        self.assertEqual(lines.count("TAGSNIP: needs 64 KB of memory"), 3, lines)
        self.assertEqual([s.rc(t) for t in ("M1", "M2", "M3")], [2, 2, 2])
        img = os.path.join(s.dir, "M.IMG")
        self.assertEqual(image_files(img), MEMORY_FILES)
        self.assertEqual(fsck(img), "")


@own_session
def rows50(s):
    s.write("IN.HTM", b"a<b>c")
    s.add("ROWS50.COM")
    s.run_tagsnip("L1", " IN.HTM L1.OUT")
    s.add("DUMP50.COM")


class Screen(unittest.TestCase):
    def test_every_row_of_a_50_row_screen_cleared(self):
        s = RUNS["rows50"]
        self.assertFalse(s.hung)
        data = s.read("DUMP50.SCR")
        rows = [bytes(data[r * 160:(r + 1) * 160:2]).rstrip(b" ") for r in range(50)]
        self.assertEqual(rows[0], b"1 HTML codes removed...")
        self.assertEqual(rows[49], b"", "the last row not cleared")
        self.assertEqual(s.rc("L1"), 0)


if __name__ == "__main__":
    DOS_DIR = os.path.abspath(sys.argv.pop(1))
    POSIX = os.path.abspath(sys.argv.pop(1))
    common.main()
