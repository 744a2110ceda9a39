#!/usr/bin/env python3
"""The README's tested blocks, run as they are written: each fenced block
that follows a line "<!-- readme-test: KIND [ARG] -->".

  readme.py PROGRAM [--builds] [unittest arguments]

  screen FILE   the screen a run on FILE ends with: its standard output
                after the last progress line
  output FILE   the output file of a run on FILE, its CR LF shown as LF
  usage         standard error of a run without operands
  tree NAME     commands run by sh in a folder holding site/, a small tree
                of the samples, and build/tagsnip (PROGRAM), after the block
                "tree program", in a pseudo-terminal (TERM=xterm), then
                their results checked; the shell's TERM must stay as it was
  packages      the build's packages: each one known to this machine's apt
                and among those tests/deps.sh installs
  fresh         the command that installs what the tests need and runs
                them: tests/deps.sh's part checked (its list, known to apt;
                refused without root; what .ci/run runs), not run
  machines      the recipe for many machines: run by tests/machines.py on
                ssh hosts of this machine
  build, dos, windows
                commands run by sh -e in a copy of the source tree, then
                the sample's output checked (with --builds only: they build)
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import common

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
FIXTURES = os.path.join(HERE, "fixtures")
SAMPLE = os.path.join(SOURCE, "samples", "sample.html")
PROGRAM = None
BUILDS = False
KINDS = {"screen", "output", "usage", "tree", "build", "dos", "windows", "packages", "fresh", "machines"}
MARK = re.compile(r"^<!-- readme-test: (\S+)(?: (.*?))? -->$")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def blocks():
    """(kind, argument, text, line) of every marked block; text has every
    line ended by LF."""
    lines = read(os.path.join(SOURCE, "README.md")).decode().split("\n")
    found = []
    for i, line in enumerate(lines):
        m = MARK.match(line)
        if not m:
            continue
        if i + 1 >= len(lines) or not lines[i + 1].startswith("```"):
            raise AssertionError("README.md:%d: a readme-test mark not followed by a block" % (i + 1))
        end = lines.index("```", i + 2)
        found.append((m.group(1), m.group(2), "".join(l + "\n" for l in lines[i + 2:end]), i + 1))
    return found


def block(kind, arg=None):
    matches = [b for b in blocks() if b[0] == kind and b[1] == arg]
    if len(matches) != 1:
        raise AssertionError("README.md has %d blocks marked %s %s" % (len(matches), kind, arg or ""))
    return matches[0][2]


def run_in_pty(script, cwd, env, timeout=300):
    """Runs script with sh -c in a pseudo-terminal (its controlling
    terminal); returns the exit status and all the terminal showed."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execve("/bin/sh", ["sh", "-c", script], env)
        finally:
            os._exit(127)
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the terminal closed: the script is over
            break
        if not chunk:
            break
        shown += chunk
    else:
        os.kill(pid, 9)
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), shown


class Marks(unittest.TestCase):
    def test_every_mark_known_and_every_kind_used(self):
        found = blocks()
        for kind, _, _, line in found:
            self.assertIn(kind, KINDS, "README.md:%d: unknown kind %s" % (line, kind))
        self.assertEqual({k for k, _, _, _ in found}, KINDS)


class Shown(unittest.TestCase):
    """The texts the README shows are the program's, byte for byte."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-readme-")
        self.addCleanup(shutil.rmtree, self.dir)

    def run_program(self, *args):
        return subprocess.run([PROGRAM] + list(args), capture_output=True, cwd=self.dir,
                              env=dict(os.environ, TERM="dumb"), start_new_session=True)

    def marked(self, kind):
        return [b for b in blocks() if b[0] == kind]

    def test_screen_and_output(self):
        cases = self.marked("screen") + self.marked("output")
        for kind, arg, text, line in cases:
            with self.subTest(line=line, kind=kind, file=arg):
                r = self.run_program(os.path.join(SOURCE, arg), "out")
                self.assertEqual(r.returncode, 0, r.stderr)
                if kind == "screen":
                    shown = r.stdout.rsplit(b" HTML tags removed\r\n", 1)[-1]
                    # The block's last line has no newline on the screen.
                    self.assertEqual(shown.replace(b"\r\n", b"\n"), text.encode()[:-1])
                else:
                    self.assertEqual(read(os.path.join(self.dir, "out")).replace(b"\r\n", b"\n"),
                                     text.encode())

    def test_usage(self):
        r = self.run_program()
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.replace(b"\r\n", b"\n"), block("usage").encode()[:-1])


SAMPLE_TXT = read(os.path.join(FIXTURES, "sample.expected"))
TABLE_TXT = read(os.path.join(FIXTURES, "table.expected"))
NOTES = b"not a page\n"


class Tree(unittest.TestCase):
    """The folder-tree commands on site/: three pages (one in a folder with
    a space in its name), a page whose output is a folder (a failure), and
    a text file that is not a page."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-readme-")
        self.addCleanup(shutil.rmtree, self.dir)
        for name, source in [("index.html", SAMPLE), ("docs/table.html", os.path.join(FIXTURES, "table.html")),
                             ("docs/a b/sample copy.html", SAMPLE), ("docs/old.html", SAMPLE)]:
            os.makedirs(os.path.dirname(self.path("site", name)), exist_ok=True)
            shutil.copy(source, self.path("site", name))
        with open(self.path("site", "notes.txt"), "wb") as f:
            f.write(NOTES)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def run_block(self, name):
        # The program where the build puts it, and not on the PATH.
        os.mkdir(self.path("build"))
        os.symlink(os.path.abspath(PROGRAM), self.path("build", "tagsnip"))
        env = {"PATH": os.environ["PATH"], "TERM": "xterm", "HOME": self.dir, "LC_ALL": "C"}
        script = block("tree", "program") + block("tree", name) + 'echo "TERM after: $TERM"\n'
        status, shown = run_in_pty(script, self.dir, env)
        # The screen left quiet: no control sequence from any run; and the
        # shell's TERM its own.
        self.assertNotIn(b"\x1b", shown, shown)
        self.assertTrue(shown.endswith(b"TERM after: xterm\r\n"), shown[-200:])
        return status, shown[:-len(b"TERM after: xterm\r\n")]

    def files(self, top):
        found = {}
        for folder, dirs, names in os.walk(self.path(top)):
            for n in names:
                p = os.path.join(folder, n)
                found[os.path.relpath(p, self.path(top))] = read(p)
        return found

    def check_failure(self, shown, output):
        message = b"TAGSNIP: cannot create output file %s: Is a directory\r\n" % output.encode()
        self.assertEqual(read(self.path("failures.txt")), message)
        self.assertIn(b"some pages failed (status 123):", shown)
        self.assertIn(message.rstrip(), shown)

    def test_beside(self):
        os.mkdir(self.path("site", "docs", "old.txt"))
        status, shown = self.run_block("beside")
        self.assertEqual(status, 0, shown)
        self.check_failure(shown, "site/docs/old.txt")
        pages = {n: v for n, v in self.files("site").items() if not n.endswith(".html")}
        self.assertEqual(pages, {"index.txt": SAMPLE_TXT, "docs/table.txt": TABLE_TXT,
                                 "docs/a b/sample copy.txt": SAMPLE_TXT, "notes.txt": NOTES})

    def test_mirror_with_lf(self):
        os.makedirs(self.path("text", "docs", "old.txt"))
        before = self.files("site")
        status, shown = self.run_block("mirror")
        self.assertEqual(status, 0, shown)
        self.check_failure(shown, "text/docs/old.txt")
        self.assertEqual(self.files("site"), before)
        lf = {"index.txt": SAMPLE_TXT, "docs/table.txt": TABLE_TXT, "docs/a b/sample copy.txt": SAMPLE_TXT}
        self.assertEqual(self.files("text"), {n: v.replace(b"\r\n", b"\n") for n, v in lf.items()})

    def test_no_page_nothing_said(self):
        # A folder without pages: xargs runs nothing, and nothing failed.
        for name in ["beside", "mirror"]:
            with self.subTest(name):
                shutil.rmtree(self.path("site"))
                os.makedirs(self.path("site", "docs"))
                shutil.rmtree(self.path("build"), ignore_errors=True)
                status, shown = self.run_block(name)
                self.assertEqual(status, 0, shown)
                self.assertNotIn(b"failed", shown)
                self.assertEqual(read(self.path("failures.txt")), b"")

    def test_all_pages_good_status_zero(self):
        # No failure: nothing listed, nothing said.
        status, shown = self.run_block("beside")
        self.assertEqual(status, 0, shown)
        self.assertEqual(read(self.path("failures.txt")), b"")
        self.assertNotIn(b"failed", shown)
        self.assertEqual(read(self.path("site", "docs", "old.txt")), SAMPLE_TXT)


def words(kind):
    """The words of the block marked kind, as sh would split them (no
    quoting in these blocks)."""
    return block(kind).split()


class Fresh(unittest.TestCase):
    """The fresh machine's commands, as far as this machine can show them:
    the packages named exist, tests/deps.sh installs them and what the
    build needs, refuses to run without root, and is what CI runs."""

    def deps(self, *args, **kw):
        return subprocess.run(["bash", os.path.join(HERE, "deps.sh")] + list(args), capture_output=True,
                              stdin=subprocess.DEVNULL, **kw)

    def test_the_command(self):
        self.assertEqual(block("fresh"), "bash tests/deps.sh && bash tests/all.sh\n")
        with open(os.path.join(SOURCE, ".ci", "run")) as f:
            ci = [l.strip() for l in f if l.strip() and not l.startswith("#")]
        self.assertIn("bash tests/deps.sh", ci)
        # Once, with its status the run's (a home and temporary folder of
        # its own set before it).
        ran = [l for l in ci if re.search(r"(^| )TAGSNIP_WERROR=ON bash tests/all.sh \|\| status=\$\?$", l)]
        self.assertEqual(len(ran), 1, ci)
        self.assertEqual(ci[-1], "exit $status")

    def test_every_package_known_and_the_builds_among_them(self):
        r = self.deps("--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        listed = r.stdout.decode().split()
        self.assertGreater(len(listed), 30)
        self.assertEqual(words("packages")[:3], ["apt-get", "install", "-y"])
        build = words("packages")[3:]
        self.assertEqual(set(build) - set(listed), set())
        # What all.sh names for a skipped part is among them too.
        with open(os.path.join(HERE, "all.sh")) as f:
            named = set(re.findall(r"[\w.+-]+:([a-z0-9][\w.+-]*)", f.read()))
        self.assertEqual(named - set(listed), set())
        if shutil.which("apt-cache"):
            r = subprocess.run(["apt-cache", "show", "--no-all-versions"] + listed, capture_output=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            known = set(re.findall(rb"^Package: (\S+)$", r.stdout, re.M))
            self.assertEqual(set(listed) - {p.decode() for p in known}, set())

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_refused_without_root(self):
        # A copy that the unprivileged user can read, wherever the tree is
        # (a clone in a folder of mode 0700).
        folder = tempfile.mkdtemp(prefix="tagsnip-deps-")
        self.addCleanup(shutil.rmtree, folder)
        os.chmod(folder, 0o755)
        script = os.path.join(folder, "deps.sh")
        shutil.copy(os.path.join(HERE, "deps.sh"), script)
        os.chmod(script, 0o644)
        r = subprocess.run(["bash", script], capture_output=True, stdin=subprocess.DEVNULL,
                           user=65534, group=65534, extra_groups=[], cwd="/")
        self.assertEqual((r.returncode, r.stdout), (2, b""))
        self.assertIn(b"run it as root", r.stderr)


@unittest.skipUnless(BUILDS or "--builds" in sys.argv, "the builds' blocks with --builds only")
class Builds(unittest.TestCase):
    """The build commands in a copy of the source tree, as a user types them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-readme-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.src = os.path.join(self.dir, "tagsnip")
        shutil.copytree(SOURCE, self.src, symlinks=True,
                        ignore=lambda d, names: [n for n in names if d == SOURCE and
                                                 (n.startswith("build") or n in (".git", "dist"))])
        self.env = {k: v for k, v in os.environ.items() if k not in ("CXXFLAGS", "LDFLAGS", "MAKEFLAGS")}
        self.env.update(HOME=self.dir, TERM="dumb", SDL_AUDIODRIVER="dummy")

    def run_block(self, kind, env=None, preexec_fn=None):
        r = subprocess.run(["sh", "-ec", block(kind)], cwd=self.src, env=env or self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=900,
                           start_new_session=True, preexec_fn=preexec_fn)
        self.assertEqual(r.returncode, 0, (r.stdout + r.stderr).decode(errors="replace")[-3000:])
        return r

    def test_build(self):
        self.run_block("build")
        self.assertEqual(read(os.path.join(self.src, "sample.txt")), SAMPLE_TXT)

    @unittest.skipUnless(shutil.which("dosbox"), "needs dosbox (Debian package dosbox)")
    def test_dos(self):
        r = self.run_block("dos")
        self.assertEqual(read(os.path.join(self.src, "build-dos", "SAMPLE.TXT")), SAMPLE_TXT)
        report = read(os.path.join(self.src, "build-dos", "REPORT.TXT"))
        self.assertTrue(report.endswith(b"22 HTML tags removed\r\n22 HTML codes removed...\r\n\r\n"
                                        + block("usage").encode().split(b"\n")[0]), report[-200:])
        self.assertTrue(r.stdout.endswith(SAMPLE_TXT + report), r.stdout[-300:])

    @unittest.skipUnless(shutil.which("wine") and shutil.which("x86_64-w64-mingw32-g++-win32"),
                         "needs wine and MinGW-w64 (Debian packages wine, g++-mingw-w64-x86-64-win32)")
    def test_windows(self):
        sys.path.insert(0, HERE)
        import wine_session
        session = wine_session.Session()
        try:
            self.run_block("windows", dict(self.env, **{k: session.env[k] for k in
                                                        ("WINEPREFIX", "TMPDIR", "WINEDEBUG", "WINEDLLOVERRIDES")}),
                           preexec_fn=wine_session.fixed_layout)
        finally:
            session.close()
        self.assertEqual(read(os.path.join(self.src, "sample.txt")), SAMPLE_TXT)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: readme.py PROGRAM [--builds] [unittest arguments]")
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    if "--builds" in sys.argv:
        BUILDS = True
        sys.argv.remove("--builds")
    common.main()
