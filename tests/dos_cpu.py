#!/usr/bin/env python3
"""The memory and processor checks at the start of TAGSNIP.COM.

The code before the checks' messages must be 8086 code (disassembled as
such: no 32-bit register or operand, no prefix 0x66/0x67, no instruction
that came after the 8086). Then that code is run on a small interpreter of
the 8086 instructions, whose FLAGS behave as an 8086's, a 286's in real
mode or a 386's: the first two must write the processor message to
standard error and end with errorlevel 2, the 386 must go on with the
flags and stack as they were. Given less than the 64 KB segment (the
block's end at PSP:0002), any of them must write the memory message from a
stack inside the block, and end with errorlevel 2.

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
NO_MEMORY = b"TAGSNIP: needs 64 KB of memory\r\n"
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
    """The bytes before the messages: what runs before the processor is
    known; and where the code after the checks starts."""
    at = data.find(MESSAGE)
    assert at > 0, "no processor check in TAGSNIP.COM"
    assert data[at + len(MESSAGE):].startswith(NO_MEMORY), "no memory check after it"
    return data[:at], LOAD + at + len(MESSAGE) + len(NO_MEMORY)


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

    def __init__(self, model, data, paragraphs=0x1000):
        # The segment is at 0 (CS = DS = SS); DOS's block of memory ends
        # paragraphs on (PSP:0002), and the stack starts at the top of the
        # segment even where the block ends below it (the worst a DOS
        # may do).
        self.model = model
        self.mem = bytearray(0x10000)
        self.mem[LOAD:LOAD + len(data)] = data
        self.mem[2:4] = paragraphs.to_bytes(2, "little")
        self.top = min(paragraphs * 16, 0x10000)
        self.r = {"ax": 0, "bx": 0, "cx": 0x00FF, "dx": 0, "sp": 0xFFFE}
        self.ip = LOAD
        self.zf = self.cf = False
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
        assert self.r["sp"] + 2 <= self.top, "a push past the memory DOS gave"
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
                v = self.fetch(2)
                self.zf, self.cf = self.r["ax"] == v, self.r["ax"] < v
            elif op in (0x74, 0x75):
                d = self.rel(1)
                if self.zf == (op == 0x74):
                    self.ip = (self.ip + d) & 0xFFFF
            elif op in (0x72, 0x73):
                d = self.rel(1)
                if self.cf == (op == 0x72):
                    self.ip = (self.ip + d) & 0xFFFF
            elif op == 0xA1:
                self.r["ax"] = self.word(self.fetch(2))
            elif op == 0x8C and self.fetch(1) == 0xCB:
                self.r["bx"] = 0  # mov bx, cs
            elif op == 0x29 and self.fetch(1) == 0xD8:
                v = self.r["ax"] - self.r["bx"]
                self.r["ax"], self.cf, self.zf = v & 0xFFFF, v < 0, v & 0xFFFF == 0
            elif op == 0xB1:
                self.r["cx"] = self.r["cx"] & 0xFF00 | self.fetch(1)
            elif op == 0xD3 and self.fetch(1) == 0xE0:
                self.r["ax"] = self.r["ax"] << (self.r["cx"] & 0xFF) & 0xFFFF
            elif op == 0x48:
                self.r["ax"] = (self.r["ax"] - 1) & 0xFFFF
            elif op == 0x89 and self.fetch(1) == 0xC4:
                self.r["sp"] = self.r["ax"]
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
        self.push(self.flags)  # what the interrupt itself pushes
        self.push(0)
        self.push(self.ip)
        self.r["sp"] = (self.r["sp"] + 6) & 0xFFFF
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
        code, _ = check_code(image())
        rows = disassemble(code)
        self.assertEqual(rows[0][0], LOAD)
        for at, raw, text in rows:
            with self.subTest(f"{at:#06x} {text}"):
                first = next((b for b in raw if b not in PREFIXES), None)
                self.assertNotIn(first, NOT_8086 | {0x66, 0x67})
                self.assertIsNone(re.search(r"%e[a-ds][xip]|%[fg]s|\(bad\)|data32|addr32", text))
        last_at, last_raw, _ = rows[-1]
        self.assertEqual(last_at + len(last_raw), LOAD + len(code), "an instruction runs into the message")

    def test_refused_before_the_386(self):
        data = image()
        _, after = check_code(data)
        for model in ("8086", "286"):
            with self.subTest(model):
                cpu = Cpu(model, data)
                cpu.run(until=after)
                self.assertEqual(cpu.exit, 2)
                self.assertEqual(cpu.calls, [0x40, 0x4C])
                self.assertEqual(cpu.written, (2, MESSAGE))

    def test_386_goes_on_as_started(self):
        data = image()
        _, after = check_code(data)
        for paragraphs in (0x1000, 0x9000):
            with self.subTest(paragraphs=paragraphs):
                cpu = Cpu("386", data, paragraphs)
                flags = cpu.flags
                cpu.run(until=after)
                self.assertIsNone(cpu.exit)
                self.assertEqual(cpu.ip, after)
                self.assertEqual(cpu.calls, [])
                # The flags the processor check found (the memory check's
                # comparison sets ZF), and the stack as DOS set it.
                self.assertEqual((cpu.r["sp"], cpu.flags), (0xFFFE, flags))

    def test_too_little_memory_refused_first(self):
        # Less than the segment, down to a block that barely holds the
        # image: the message, from a stack inside the block, whatever the
        # processor.
        data = image()
        _, after = check_code(data)
        for model in ("8086", "386"):
            for paragraphs in (0x0FFF, 0x0A40, (LOAD + len(data)) // 16 + 8):
                with self.subTest(model=model, paragraphs=paragraphs):
                    cpu = Cpu(model, data, paragraphs)
                    cpu.run(until=after)
                    self.assertEqual(cpu.exit, 2)
                    self.assertEqual(cpu.calls, [0x40, 0x4C])
                    self.assertEqual(cpu.written, (2, NO_MEMORY))


if __name__ == "__main__":
    COM = os.path.join(os.path.abspath(sys.argv.pop(1)), "TAGSNIP.COM")
    common.main()
