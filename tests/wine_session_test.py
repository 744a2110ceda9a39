#!/usr/bin/env python3
"""The tests' wine sessions: an unprivileged one starts whatever TMPDIR the
caller has (a folder of root's alone, as libpam-tmpdir makes, or one others
may only read), each keeps its server's folder to itself and leaves
nothing behind, its commands' address space is laid out the same each
time, and a failing command says why.

Usage: wine_session_test.py [unittest options]
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import common
import wine_session


class Sessions(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tagsnip-tmpdir-")
        self.addCleanup(shutil.rmtree, self.top, True)
        self.saved = os.environ.get("TMPDIR")
        self.addCleanup(self.restore)

    def restore(self):
        if self.saved is None:
            os.environ.pop("TMPDIR", None)
        else:
            os.environ["TMPDIR"] = self.saved
        tempfile.tempdir = None

    def use_tmpdir(self, mode):
        d = os.path.join(self.top, "tmp-%o" % mode)
        os.mkdir(d)
        os.chmod(d, mode)
        os.environ["TMPDIR"] = d
        tempfile.tempdir = None
        return d

    def echo(self, s):
        r = subprocess.run(["wine", "cmd", "/c", "echo hi"], capture_output=True, stdin=subprocess.DEVNULL,
                           start_new_session=True, timeout=120, **s.kwargs())
        self.assertEqual((r.returncode, r.stdout), (0, b"hi\r\n"), r.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run wine as another user")
    def test_unprivileged_with_a_tmpdir_it_may_not_write(self):
        for mode in (0o700, 0o755):
            with self.subTest(mode="%o" % mode):
                tmpdir = self.use_tmpdir(mode)
                s = wine_session.Session(65534)
                try:
                    self.echo(s)
                    # The server's folder is the session's, not the caller's TMPDIR.
                    self.assertEqual(os.listdir(s.env["TMPDIR"])[0][:5], "wine-")
                    self.assertTrue(s.env["TMPDIR"].startswith(s.dir + os.sep))
                finally:
                    s.close()
                self.assertFalse(os.path.exists(s.dir))
                self.assertEqual([n for n in os.listdir(tmpdir) if n.startswith("wine-")], [])

    def test_each_session_its_own_server(self):
        a, b = wine_session.Session(), wine_session.Session()
        try:
            self.echo(a)
            self.echo(b)
            self.assertNotEqual(os.listdir(a.env["TMPDIR"]), os.listdir(b.env["TMPDIR"]))
        finally:
            a.close()
            b.close()
        self.assertFalse(os.path.exists(a.dir) or os.path.exists(b.dir))

    def test_commands_laid_out_the_same_each_time(self):
        # Wine maps the shared user data at a fixed address in each new
        # process: a randomised layout now and then has something there first.
        s = wine_session.Session()
        try:
            heaps = set()
            for _ in range(3):
                r = subprocess.run(["sh", "-c", "grep -m1 '\\[heap\\]' /proc/$$/maps"], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=60, **s.kwargs())
                heaps.add(r.stdout)
            self.assertEqual(len(heaps), 1, heaps)
            self.assertNotIn(b"", heaps)
        finally:
            s.close()

    def test_a_failing_command_says_why(self):
        s = wine_session.Session()
        try:
            with self.assertRaises(wine_session.SessionError) as caught:
                s.call(["wineserver", "--no-such-option"], timeout=60)
            self.assertIn("wineserver --no-such-option exited with", str(caught.exception))
            self.assertNotIn("(no standard error)", str(caught.exception))
        finally:
            s.close()


if __name__ == "__main__":
    common.main()
