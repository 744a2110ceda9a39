#!/usr/bin/env python3
"""The 32-bit x86 program on processors without SSE2 and with it, as
qemu-i386's models show them. Under the Pentium II qemu traps SSE and SSE2
instructions: that row fails if any runs before or in the check. Under
the Pentium III SSE2 runs, but the processor says it has none; with SSE2
added it is a Pentium 4 before SSE3, which must run. Processors before
the Pentium Pro are not among them: the C library's own start-up needs
one.

  sse2_check.py QEMU_I386 PROGRAM
"""
import os
import subprocess
import sys
import tempfile
import unittest

import common  # noqa: E402
from common import FIXTURES, SAMPLES, read_file, write_file

QEMU = PROGRAM = None
MESSAGE = b"TAGSNIP: needs a processor with SSE2\r\n"


class Processors(unittest.TestCase):
    def run_on(self, cpu, *args):
        return subprocess.run([QEMU, "-cpu", cpu, PROGRAM] + list(args), capture_output=True,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, TERM="dumb"),
                              start_new_session=True, timeout=120)

    def test_refused_without_sse2_with_every_file_as_it_was(self):
        sample = os.path.join(SAMPLES, "sample.html")
        expected = read_file(os.path.join(FIXTURES, "sample.expected"))
        with tempfile.TemporaryDirectory() as d:
            new, kept = os.path.join(d, "new.txt"), os.path.join(d, "kept.txt")
            # (model, operands, refused)
            cases = [
                ("pentium2", [sample, new], True),
                ("pentium3", [sample, new], True),
                ("pentium3", [sample, kept], True),
                ("pentium3", [], True),  # before the usage line too
                ("coreduo", [sample, new], False),
                ("pentium3,+sse2", [sample, new], False),  # a Pentium 4 without SSE3
            ]
            for cpu, args, refused in cases:
                with self.subTest(cpu=cpu, args=args):
                    write_file(kept, b"keep")
                    if os.path.exists(new):
                        os.unlink(new)
                    r = self.run_on(cpu, *args)
                    if refused:
                        self.assertEqual((r.returncode, r.stdout, r.stderr), (2, b"", MESSAGE))
                        self.assertFalse(os.path.exists(new))
                    else:
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(read_file(new), expected)
                    self.assertEqual(read_file(kept), b"keep")


if __name__ == "__main__":
    QEMU, PROGRAM = sys.argv[1], sys.argv[2]
    common.main(sys.argv[:1] + sys.argv[3:])
