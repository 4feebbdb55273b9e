"""Wraps the updater stage program into its image: the 16-byte header the virtual board's SRAM
jump looks for in place of a vector table (magic "KIVOSTG1", program size little-endian, zero),
then the program."""

import struct
import sys

with open(sys.argv[1], "rb") as f:
    program = f.read()
with open(sys.argv[2], "wb") as f:
    f.write(b"KIVOSTG1" + struct.pack("<II", len(program), 0) + program)
