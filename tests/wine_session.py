#!/usr/bin/env python3
"""A wine prefix of the tests' own, made in a temporary folder, with its
server kept running while the tests use it and stopped after.

As a program: wine_session.py COMMAND... runs COMMAND with WINEPREFIX and
WINEDEBUG set to such a prefix, and exits with its status.
"""
import os
import shutil
import subprocess
import sys
import tempfile


class Session:
    """A wine prefix; user (a uid) is whom wine runs as, the caller if None."""

    def __init__(self, user=None):
        self.user = user
        self.dir = tempfile.mkdtemp(prefix="tagsnip-wine-")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        os.mkdir(self.env["WINEPREFIX"])
        if user is not None:
            os.chown(self.dir, user, -1)
            os.chown(self.env["WINEPREFIX"], user, -1)
            self.env["HOME"] = self.dir
        try:
            # The server first, so that wineboot's is the one that stays.
            self.call(["wineserver", "-p"], timeout=60)
            self.call(["wineboot", "-i"], timeout=120)
        except Exception:
            shutil.rmtree(self.dir, ignore_errors=True)
            raise

    def kwargs(self):
        """What subprocess needs to run a command in this prefix."""
        kw = {"env": self.env}
        if self.user is not None:
            kw.update(user=self.user, group=self.user, extra_groups=[])
        return kw

    def call(self, args, **kw):
        subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, **self.kwargs(), **kw)

    def close(self):
        try:
            self.call(["wineserver", "-k"], timeout=60)
        except (subprocess.SubprocessError, OSError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


def main(argv):
    if not argv:
        sys.exit("usage: wine_session.py COMMAND...")
    s = Session()
    try:
        return subprocess.run(argv, env=s.env).returncode
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
