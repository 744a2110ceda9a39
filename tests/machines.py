#!/usr/bin/env python3
"""The README's recipe for many machines, run as written on real ssh hosts
of this machine (tests/hosts.py): a small tree of pages, names with spaces
in them, two hosts that answer and one that does not.

  machines.py PROGRAM [unittest arguments]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import common
import hosts
import readme

PROGRAM = None


def local_text(path):
    """The text the program makes of a page here."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.txt")
        r = subprocess.run([PROGRAM, path, out], capture_output=True, stdin=subprocess.DEVNULL)
        assert r.returncode == 0, r.stderr
        return common.read_file(out)


class Machines(unittest.TestCase):
    """Each page's text beside it, made on the hosts; the down host passed
    over; nothing left on the hosts; a page that fails named."""

    @classmethod
    def setUpClass(cls):
        why = hosts.lacking()
        if why:
            raise unittest.SkipTest(why)
        cls.hosts = hosts.Hosts(PROGRAM)
        cls.hosts.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.hosts.__exit__(None, None, None)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-machines-")
        self.addCleanup(shutil.rmtree, self.dir)
        pages = {"index.html": readme.SAMPLE, "docs/table.html": os.path.join(readme.FIXTURES, "table.html"),
                 "docs/a b/sample copy.html": readme.SAMPLE}
        for i in range(40):
            pages["docs/many/page %d.html" % i] = readme.SAMPLE if i % 2 else os.path.join(
                readme.FIXTURES, "table.html")
        self.pages = sorted(pages)
        for name, source in pages.items():
            os.makedirs(os.path.dirname(self.path("site", name)), exist_ok=True)
            shutil.copy(source, self.path("site", name))
        common.write_file(self.path("site", "notes.txt"), b"not a page\n")
        # One host with its number of jobs at once given, as users may.
        with open(self.path("hosts"), "w") as f:
            f.write("".join(("4/" if n == "hosta" else "") + n + "\n" for n in self.hosts.names))
        self.homes = {n: self.listing(self.hosts.home(n)) for n in ["hosta", "hostb"]}

    def path(self, *names):
        return os.path.join(self.dir, *names)

    @staticmethod
    def listing(top):
        return sorted(os.path.relpath(os.path.join(d, n), top) for d, dirs, names in os.walk(top)
                      for n in dirs + names)

    def run_block(self):
        env = dict(os.environ, HOME=self.dir, LC_ALL="C", TERM="xterm", **self.hosts.env)
        # In a session of its own: a run out of time is ended whole,
        # parallel and its ssh with it.
        p = subprocess.Popen(["sh", "-c", readme.block("machines")], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            out, err = p.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            raise
        return subprocess.CompletedProcess(p.args, p.returncode, out, err)

    def hosts_used(self):
        with open(self.path("jobs.log")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[1:]]
        return {r[1] for r in rows}

    def assert_hosts_clean(self):
        for n, before in self.homes.items():
            self.assertEqual(self.listing(self.hosts.home(n)), before, "left on " + n)

    def test_every_page_done_on_the_hosts(self):
        r = self.run_block()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn(b"failed", r.stdout)
        for page in self.pages:
            with self.subTest(page=page):
                text = self.path("site", page[:-len(".html")] + ".txt")
                self.assertEqual(common.read_file(text), local_text(self.path("site", page)))
        self.assertEqual(common.read_file(self.path("missing.txt")), b"")
        self.assertEqual(common.read_file(self.path("hosts.up")), b"4/hosta\nhostb\n")
        self.assertEqual(self.hosts_used(), {"hosta", "hostb"}, "both hosts did some pages, the down one none")
        self.assert_hosts_clean()

    def test_page_that_fails_is_named(self):
        # A page its host may not read (the hosts' accounts are not root).
        os.chmod(self.path("site", "docs", "table.html"), 0)
        r = self.run_block()
        self.assertNotEqual(r.returncode, 0)
        shown = r.stdout.decode(errors="replace")
        self.assertIn("some pages failed", shown)
        self.assertIn("site/docs/table.html\tTAGSNIP: cannot open input file site/docs/table.html: "
                      "Permission denied", shown)
        self.assertEqual(common.read_file(self.path("missing.txt")), b"site/docs/table.html: no text came back\n")
        self.assert_others_done(["docs/table.html"])

    def test_text_that_cannot_come_back_is_named(self):
        # Made on its host, but here a folder, not empty, has its name:
        # parallel counts the page done; the check at the end does not.
        os.mkdir(self.path("site", "index.txt"))
        common.write_file(self.path("site", "index.txt", "kept"), b"kept")
        r = self.run_block()
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"some pages failed:", r.stdout)
        self.assertEqual(common.read_file(self.path("missing.txt")), b"site/index.html: no text came back\n")
        self.assertEqual(common.read_file(self.path("site", "index.txt", "kept")), b"kept")
        self.assert_others_done(["index.html"])

    def test_no_host_answers(self):
        # Nothing is run, here or anywhere, and every page is listed.
        with open(self.path("hosts"), "w") as f:
            f.write("hostdown\n")
        r = self.run_block()
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"no host answered", r.stdout)
        missing = common.read_file(self.path("missing.txt")).decode().splitlines()
        self.assertEqual(len(missing), len(self.pages))
        self.assertEqual([n for n in self.listing(self.path("site")) if n.endswith(".txt")], ["notes.txt"])

    def assert_others_done(self, failed):
        for page in self.pages:
            if page not in failed:
                text = self.path("site", page[:-len(".html")] + ".txt")
                self.assertEqual(common.read_file(text), local_text(self.path("site", page)), page)
        self.assert_hosts_clean()


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    common.main()
