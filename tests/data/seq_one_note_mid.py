#!/usr/bin/env python3
"""Writes seq_one_note.mid: a format-0 standard MIDI file at 480 ticks per
quarter note and 500000 us per quarter note, holding a note-on of key 60,
velocity 100 at tick 0 and its note-off (velocity 64) at tick 480."""
import struct
import sys


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


track = b"".join([
    vlq(0), bytes([0xFF, 0x51, 0x03]), (500000).to_bytes(3, "big"),
    vlq(0), bytes([0x90, 60, 100]),
    vlq(480), bytes([0x80, 60, 64]),
    vlq(0), bytes([0xFF, 0x2F, 0x00]),
])
data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track
path = sys.argv[1] if len(sys.argv) > 1 else "seq_one_note.mid"
with open(path, "wb") as f:
    f.write(data)
