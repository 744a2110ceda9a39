"""What the Python tests share: the program's version and banner (read from
the build's one place, CMakeLists.txt), the texts of a run, the filter's
rules one byte at a time, and small file and terminal helpers.

Run as a script, it prints the banner: the C++ tests take it from there.
"""
import errno
import os
import re
import select
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
SAMPLES = os.path.join(HERE, "..", "samples")

with open(os.path.join(HERE, "..", "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(tagsnip VERSION (\S+)", f.read()).group(1)

BANNER = b"Tagsnip ver %s Copyright (c) 2026 the Tagsnip authors" % VERSION.encode()
USAGE_LINE = b"Usage: TAGSNIP [INPUT FILE] [OUTPUTFILE]"
USAGE = BANNER + b"\r\n" + USAGE_LINE


def report(tags):
    """What a completed run writes to standard output."""
    lines = b"".join(b"%d HTML tags removed\r\n" % i for i in range(1, tags + 1))
    return lines + b"%d HTML codes removed...\r\n\r\n" % tags + BANNER


def reference(data):
    """The filter's rules, one byte at a time: the output and the count."""
    out, tags, tag = bytearray(), 0, False
    for b in data:
        if b == 0x1A:
            break
        if b == 0x0D:
            continue
        if b == 0x3C:
            tag, tags = True, tags + 1
        elif b == 0x3E:
            tag = False
        elif not tag:
            out += b"\r\n" if b == 0x0A else bytes([b])
    return bytes(out), tags


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read_ready(fd, wait=0.5):
    """What fd (a pseudo-terminal's master) has to read, until it has been
    quiet for wait seconds or its other end is closed."""
    got = bytearray()
    while select.select([fd], [], [], wait)[0]:
        try:
            chunk = os.read(fd, 65536)
        except OSError as e:
            if e.errno == errno.EIO:
                break
            raise
        if not chunk:
            break
        got += chunk
    return bytes(got)


if __name__ == "__main__":
    sys.stdout.write(BANNER.decode())
