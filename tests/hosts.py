"""Real ssh hosts on this machine for the tests and the bench: an sshd of
their own on 127.0.0.2 and 127.0.0.3 (keys only, no password), each letting
in an account of its own whose home is a folder of the hosts' and whose
PATH holds the program, and a third login that nothing answers. The
accounts and sshd's own folder exist only in the sshd's private mount
namespace (a copy of /etc/passwd bound over it there, a tmpfs on /run):
nothing outside the hosts' folder is written. Needs root.

  with Hosts(program) as hosts:
      hosts.env      # PARALLEL_SSH for them
      hosts.names    # the logins, "hosta", "hostb", "hostdown"
      hosts.home(n)  # a login's home

Run as a script (hosts.py PROGRAM), it starts them, prints the
environment and the hosts file's path, and keeps them until its standard
input ends: the bench times the folder recipe on them so.
"""
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ADDRESSES = {"hosta": "127.0.0.2", "hostb": "127.0.0.3"}
DOWN = ("hostdown", "127.0.0.4")  # nothing listens there


def lacking():
    """Why these hosts cannot be had here, or None."""
    if os.geteuid() != 0:
        return "the test hosts need root (CI runs as root)"
    for tool, package in [("/usr/sbin/sshd", "openssh-server"), ("ssh", "openssh-client"),
                          ("ssh-keygen", "openssh-client"), ("parallel", "parallel"), ("rsync", "rsync"),
                          ("unshare", "util-linux")]:
        if shutil.which(tool) is None and not os.path.exists(tool):
            return "%s is not installed (Debian package %s)" % (os.path.basename(tool), package)
    try:
        pwd.getpwnam("sshd")
    except KeyError:
        return "sshd's own account is missing (Debian package openssh-server)"
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        return "no mount namespace of its own here: %s" % r.stderr.decode(errors="replace").strip()
    return None


def _free_port():
    """A port free on every address the hosts use."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.2", 0))
            port = s.getsockname()[1]
        try:
            for address in list(ADDRESSES.values()) + [DOWN[1]]:
                with socket.socket() as s:
                    s.bind((address, port))
            return port
        except OSError:
            continue
    raise RuntimeError("no port free on the hosts' addresses")


class Hosts:
    def __init__(self, program):
        self.program = program
        self.names = list(ADDRESSES) + [DOWN[0]]
        self.dir = None
        self.pids = []

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def home(self, name):
        return self.path("homes", name)

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tagsnip-hosts-")
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        os.chmod(self.dir, 0o755)
        for d in ["keys", "homes", "bin", "run"]:
            os.mkdir(self.path(d))
            os.chmod(self.path(d), 0o755)
        shutil.copy(self.program, self.path("bin", "tagsnip"))
        os.chmod(self.path("bin", "tagsnip"), 0o755)
        for key in ["host", "user"]:
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.path("keys", key)],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
        shutil.copy(self.path("keys", "user.pub"), self.path("keys", "authorized"))
        os.chmod(self.path("keys", "authorized"), 0o644)
        # Accounts of their own, numbered past every account here.
        taken = {p.pw_uid for p in pwd.getpwall()}
        uid = 61000
        with open("/etc/passwd") as f:
            passwd = f.read()
        with open("/etc/group") as f:
            group = f.read()
        ids = {}
        for name in ADDRESSES:
            while uid in taken:
                uid += 1
            ids[name] = uid
            taken.add(uid)
            os.mkdir(self.home(name))
            os.chown(self.home(name), uid, uid)
            passwd += "%s:x:%d:%d::%s:/bin/sh\n" % (name, uid, uid, self.home(name))
            group += "%s:x:%d:\n" % (name, uid)
        with open(self.path("passwd"), "w") as f:
            f.write(passwd)
        with open(self.path("group"), "w") as f:
            f.write(group)
        port = _free_port()
        config = []
        for name, address in ADDRESSES.items():
            conf = self.path("sshd-%s.conf" % name)
            with open(conf, "w") as f:
                f.write("\n".join([
                    "ListenAddress %s:%d" % (address, port),
                    "HostKey " + self.path("keys", "host"),
                    "AuthorizedKeysFile " + self.path("keys", "authorized"),
                    "PasswordAuthentication no", "KbdInteractiveAuthentication no", "UsePAM no",
                    "StrictModes no", "AllowUsers " + name, "MaxStartups 100", "MaxSessions 100",
                    "PidFile " + self.path("run", name + ".pid"),
                    "SetEnv PATH=%s:/usr/bin:/bin" % self.path("bin"), ""]))
            script = ("mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && "
                      "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && "
                      "exec /usr/sbin/sshd -f \"$3\" -E \"$4\"")
            subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                            self.path("passwd"), self.path("group"), conf, self.path("run", name + ".log")],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
            pidfile = self.path("run", name + ".pid")
            for _ in range(1000):
                if os.path.exists(pidfile) and os.path.getsize(pidfile) > 0:
                    break
                time.sleep(0.02)
            with open(pidfile) as f:
                self.pids.append(int(f.read()))
            config += ["Host " + name, "  HostName " + address, "  User " + name]
        config += ["Host " + DOWN[0], "  HostName " + DOWN[1], "  User " + list(ADDRESSES)[0],
                   "Host *", "  Port %d" % port, "  IdentityFile " + self.path("keys", "user"),
                   "  IdentitiesOnly yes", "  UserKnownHostsFile /dev/null", "  StrictHostKeyChecking no",
                   "  LogLevel ERROR",
                   "  BatchMode yes", "  ConnectTimeout 5", ""]
        with open(self.path("ssh_config"), "w") as f:
            f.write("\n".join(config))
        self.env = {"PARALLEL_SSH": "ssh -F " + self.path("ssh_config")}
        # Each answers before the hosts are handed over.
        for name in ADDRESSES:
            for _ in range(100):
                r = subprocess.run(self.env["PARALLEL_SSH"].split() + [name, "true"], capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=30)
                if r.returncode == 0:
                    break
                time.sleep(0.05)
            else:
                raise RuntimeError("host %s does not answer: %s" % (name, r.stderr.decode(errors="replace")))

    def __exit__(self, *exc):
        for pid in self.pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in self.pids:
            for _ in range(100):
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.02)
            else:
                os.kill(pid, signal.SIGKILL)
        if self.dir is not None:
            shutil.rmtree(self.dir)
        return False


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: hosts.py PROGRAM")
    why = lacking()
    if why:
        sys.exit("hosts.py: " + why)
    with Hosts(sys.argv[1]) as h:
        with open(h.path("hosts"), "w") as f:
            f.write("".join(n + "\n" for n in h.names))
        print("PARALLEL_SSH=%s" % h.env["PARALLEL_SSH"])
        print("HOSTS=%s" % h.path("hosts"))
        sys.stdout.flush()
        sys.stdin.read()
