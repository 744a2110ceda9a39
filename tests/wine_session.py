#!/usr/bin/env python3
"""A wine prefix of the tests' own, made in a temporary folder, with its
server kept running while the tests use it and stopped after. The server's
own folder (Debian's wine makes it in TMPDIR) is in that folder too, owned
by whom wine runs as: a TMPDIR that user may not write (as root, a folder
of root's alone, as libpam-tmpdir makes) does not stop it, and nothing is
left behind. A command of the session that fails raises an error with its
standard error.

Every command of the session runs with the address space laid out the same
each time (no randomisation). Wine maps the shared user data at a fixed
address in each new process; with a randomised layout something else is now
and then mapped there first, and that process fails at its start ("failed
to map the shared user data: c0000018", quiet under WINEDEBUG=-all): wine
exits 1, cmd cannot start what it found (9009, "not recognized"), a Windows
parent's CreateProcess fails.

As a program: wine_session.py COMMAND... runs COMMAND with WINEPREFIX and
WINEDEBUG set to such a prefix, and exits with its status.
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time


_personality = ctypes.CDLL(None, use_errno=True).personality
ADDR_NO_RANDOMIZE = 0x0040000


def fixed_layout():
    """For preexec_fn: the child, and all it starts, without a randomised
    address space."""
    current = _personality(0xFFFFFFFF)
    if current == -1 or _personality(current | ADDR_NO_RANDOMIZE) == -1:
        raise OSError(ctypes.get_errno(), "personality")


class Session:
    """A wine prefix; user (a uid) is whom wine runs as, the caller if None."""

    def __init__(self, user=None):
        self.user = user
        self.dir = tempfile.mkdtemp(prefix="tagsnip-wine-", dir=self.reachable())
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.dir, "prefix"),
                        TMPDIR=os.path.join(self.dir, "tmp"),
                        WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        os.mkdir(self.env["WINEPREFIX"])
        os.mkdir(self.env["TMPDIR"], 0o700)
        if user is not None:
            for d in (self.dir, self.env["WINEPREFIX"], self.env["TMPDIR"]):
                os.chown(d, user, -1)
            self.env["HOME"] = self.dir
        try:
            # The server first, so that wineboot's is the one that stays;
            # its socket there before any client looks for it, or the
            # client starts a second server on the same prefix.
            self.call(["wineserver", "-p"], timeout=60)
            self.wait_for_server()
            self.call(["wineboot", "-i"], timeout=120)
            servers = self.servers()
            if len(servers) != 1:
                raise SessionError("%d servers on %s after wineboot: %s" % (
                    len(servers), self.env["WINEPREFIX"], ", ".join(servers)))
        except Exception:
            self.close()
            raise

    def servers(self):
        """The sockets of the servers started in this session's TMPDIR."""
        found = []
        for top, _, names in os.walk(self.env["TMPDIR"]):
            found += [os.path.join(top, n) for n in names if n == "socket"]
        return found

    def wait_for_server(self, limit=60):
        deadline = time.monotonic() + limit
        while not self.servers():
            if time.monotonic() > deadline:
                raise SessionError("no wineserver socket in %s after %d s" % (self.env["TMPDIR"], limit))
            time.sleep(0.05)

    def reachable(self):
        """The first of TMPDIR, /tmp and /var/tmp that user may reach (as
        root, TMPDIR may be a folder of root's alone)."""
        if self.user is None:
            return None
        for d in (tempfile.gettempdir(), "/tmp", "/var/tmp"):
            if subprocess.run(["test", "-x", d], user=self.user, stdin=subprocess.DEVNULL).returncode == 0:
                return d
        raise SessionError("no temporary folder that user %d may reach" % self.user)

    def kwargs(self):
        """What subprocess needs to run a command in this prefix."""
        kw = {"env": self.env, "preexec_fn": fixed_layout}
        if self.user is not None:
            kw.update(user=self.user, group=self.user, extra_groups=[])
        return kw

    def call(self, args, **kw):
        # Standard error to a file, not a pipe: the server started keeps
        # it open.
        with tempfile.TemporaryFile() as err:
            r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=err, **self.kwargs(), **kw)
            err.seek(0)
            text = err.read().decode(errors="replace").strip()
        if r.returncode != 0:
            raise SessionError("%s exited with %d in %s: %s" % (
                " ".join(args), r.returncode, self.env["WINEPREFIX"], text or "(no standard error)"))

    def close(self):
        # The server gone before its folders are.
        try:
            self.call(["wineserver", "-k"], timeout=60)
            self.call(["wineserver", "-w"], timeout=60)
        except (SessionError, subprocess.SubprocessError, OSError) as e:
            print("wine_session: %s" % e, file=sys.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)


class SessionError(Exception):
    pass


def main(argv):
    if not argv:
        sys.exit("usage: wine_session.py COMMAND...")
    s = Session()
    try:
        return subprocess.run(argv, **s.kwargs()).returncode
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
