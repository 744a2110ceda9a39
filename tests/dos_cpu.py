#!/usr/bin/env python3
"""The processor check at the start of TAGSNIP.COM.

The code before the check's message must be 8086 code (disassembled as
such: no 32-bit register or operand, no prefix 0x66/0x67, no instruction
that came after the 8086). Then that code is run on a small interpreter of
the 8086 instructions, whose FLAGS behave as an 8086's, a 286's in real
mode or a 386's: the first two must write the message to standard error
and end with errorlevel 2, the 386 must go on with the flags and stack as
they were.

Usage: dos_cpu.py DOS-BUILD-DIR
"""
import os
import re
import subprocess
import sys
import unittest

import common

COM = None
MESSAGE = b"TAGSNIP: needs an 80386 or later\r\n"
LOAD = 0x100

# First opcode bytes that the 8086 does not have: the two-byte opcodes
# (286 and later), the 80186's (pusha, push immediate, enter, shifts by an
# immediate...), and the operand- and address-size prefixes.
NOT_8086 = {0x0F, 0xC0, 0xC1, 0xC8, 0xC9} | set(range(0x60, 0x70))
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}


def image():
    with open(COM, "rb") as f:
        return f.read()


def check_code(data):
    """The bytes before the message: what runs before the processor is known."""
    at = data.find(MESSAGE)
    assert at > 0, "no processor check in TAGSNIP.COM"
    return data[:at], at


def disassemble(code):
    path = COM + ".check"
    with open(path, "wb") as f:
        f.write(code)
    try:
        out = subprocess.run(["objdump", "-D", "-b", "binary", "-m", "i8086",
                              f"--adjust-vma={LOAD:#x}", path],
                             capture_output=True, text=True, check=True).stdout
    finally:
        os.remove(path)
    rows = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$", line)
        if m:
            rows.append((int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3)))
    return rows


class Cpu:
    """Just enough of an 8086 for the check: registers, ZF, a stack."""

    def __init__(self, model, data):
        self.model = model
        self.mem = bytearray(0x10000)
        self.mem[LOAD:LOAD + len(data)] = data
        self.r = {"ax": 0, "bx": 0, "cx": 0x00FF, "dx": 0, "sp": 0xFFFE}
        self.ip = LOAD
        self.zf = False
        # What the program starts with: IF and the bits the model holds.
        self.flags = self.held(0x0202)
        self.calls = []
        self.exit = None

    def held(self, v):
        if self.model == "8086":
            return v & 0x0FD5 | 0xF002  # bits 12-15 always set
        if self.model == "286":
            return v & 0x0FD5 | 0x0002  # bits 12-15 always clear in real mode
        return v & 0x7FD5 | 0x0002  # bit 15 always clear

    def word(self, at):
        return self.mem[at] | self.mem[(at + 1) & 0xFFFF] << 8

    def push(self, v):
        self.r["sp"] = (self.r["sp"] - 2) & 0xFFFF
        self.mem[self.r["sp"]] = v & 0xFF
        self.mem[(self.r["sp"] + 1) & 0xFFFF] = v >> 8

    def pop(self):
        v = self.word(self.r["sp"])
        self.r["sp"] = (self.r["sp"] + 2) & 0xFFFF
        return v

    def fetch(self, n):
        v = self.mem[self.ip] if n == 1 else self.word(self.ip)
        self.ip = (self.ip + n) & 0xFFFF
        return v

    def rel(self, n):
        d = self.fetch(n)
        return d - (1 << 8 * n) if d >> (8 * n - 1) else d

    def run(self, until, steps=200):
        regs16 = {0xB8: "ax", 0xB9: "cx", 0xBA: "dx", 0xBB: "bx"}
        for _ in range(steps):
            if self.ip == until or self.exit is not None:
                return
            op = self.fetch(1)
            if op == 0x9C:
                self.push(self.flags | (0x40 if self.zf else 0))
            elif op == 0x9D:
                v = self.pop()
                self.zf = bool(v & 0x40)
                self.flags = self.held(v & ~0x40)
            elif op == 0x50:
                self.push(self.r["ax"])
            elif op == 0x58:
                self.r["ax"] = self.pop()
            elif op in regs16:
                self.r[regs16[op]] = self.fetch(2)
            elif op == 0xB4:
                self.r["ax"] = self.r["ax"] & 0xFF | self.fetch(1) << 8
            elif op == 0x25:
                self.r["ax"] &= self.fetch(2)
                self.zf = self.r["ax"] == 0
            elif op == 0x0D:
                self.r["ax"] |= self.fetch(2)
                self.zf = self.r["ax"] == 0
            elif op == 0xA9:
                self.zf = self.r["ax"] & self.fetch(2) == 0
            elif op == 0x3D:
                self.zf = self.r["ax"] == self.fetch(2)
            elif op in (0x74, 0x75):
                d = self.rel(1)
                if self.zf == (op == 0x74):
                    self.ip = (self.ip + d) & 0xFFFF
            elif op == 0xEB:
                d = self.rel(1)
                self.ip = (self.ip + d) & 0xFFFF
            elif op == 0xE9:
                d = self.rel(2)
                self.ip = (self.ip + d) & 0xFFFF
            elif op == 0xCD and self.fetch(1) == 0x21:
                self.int21()
            else:
                raise AssertionError(f"{self.ip - 1:#06x}: opcode {op:#04x} is not in the check's set")
        raise AssertionError("the check did not end")

    def int21(self):
        ah = self.r["ax"] >> 8
        self.calls.append(ah)
        if ah == 0x40:
            dx, cx = self.r["dx"], self.r["cx"]
            self.written = (self.r["bx"], bytes(self.mem[dx:dx + cx]))
        elif ah == 0x4C:
            self.exit = self.r["ax"] & 0xFF
        else:
            raise AssertionError(f"int 21h function {ah:#04x} before the processor is known")


class ProcessorCheck(unittest.TestCase):
    def test_8086_code_before_the_check(self):
        code, end = check_code(image())
        rows = disassemble(code)
        self.assertEqual(rows[0][0], LOAD)
        for at, raw, text in rows:
            with self.subTest(f"{at:#06x} {text}"):
                first = next((b for b in raw if b not in PREFIXES), None)
                self.assertNotIn(first, NOT_8086 | {0x66, 0x67})
                self.assertIsNone(re.search(r"%e[a-ds][xip]|%[fg]s|\(bad\)|data32|addr32", text))
        last_at, last_raw, _ = rows[-1]
        self.assertEqual(last_at + len(last_raw), LOAD + end, "an instruction runs into the message")

    def test_refused_before_the_386(self):
        data = image()
        _, at = check_code(data)
        after = LOAD + at + len(MESSAGE)
        for model in ("8086", "286"):
            with self.subTest(model):
                cpu = Cpu(model, data)
                cpu.run(until=after)
                self.assertEqual(cpu.exit, 2)
                self.assertEqual(cpu.calls, [0x40, 0x4C])
                self.assertEqual(cpu.written, (2, MESSAGE))

    def test_386_goes_on_as_started(self):
        data = image()
        _, at = check_code(data)
        after = LOAD + at + len(MESSAGE)
        cpu = Cpu("386", data)
        flags = cpu.flags
        cpu.run(until=after)
        self.assertIsNone(cpu.exit)
        self.assertEqual(cpu.ip, after)
        self.assertEqual(cpu.calls, [])
        self.assertEqual((cpu.r["sp"], cpu.flags, cpu.zf), (0xFFFE, flags, False))


if __name__ == "__main__":
    COM = os.path.join(os.path.abspath(sys.argv.pop(1)), "TAGSNIP.COM")
    common.main()
