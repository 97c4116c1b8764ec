#!/usr/bin/env python3
"""Writes the seed corpus of the entry-point fuzz target (fuzz/corpus/).

Each seed is a short program in the target's input format: a seed byte for
the speech-like blocks, then operations (see entry_points_fuzz.cpp)."""
import os
import struct

INIT, PUSH, HOSTILE, RAW, PROCESS, CONTROL, CORRUPT = 0, 1, 4, 5, 6, 9, 11
INIT_NULL, MOVE, PROCESS_FLAGS, CONTROL_NULL, STRANGER = 132, 130, 114, 129, 10


def word(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def run(n):
    return bytes([PUSH, 0, PROCESS] * n)


seeds = {
    "normal": bytes([7, INIT]) + run(12),
    "hostile_nan_block": bytes([3, INIT]) + run(4) + bytes([HOSTILE, 0x00, PROCESS]) + run(4),
    "hostile_inf_sample": bytes([9, INIT]) + run(3) + bytes([HOSTILE, 0x11, 77, PROCESS]) + run(4),
    "hostile_huge_channel": bytes([11, INIT]) + run(3) + bytes([HOSTILE, 0x23, PROCESS]) + run(3),
    "hostile_alternating": bytes([5, INIT]) + run(3) + bytes([HOSTILE, 0x35, PROCESS]) + run(3),
    "raw_floats": bytes([1, INIT]) + run(2) + bytes([RAW]) + bytes(range(256)) * 8 + bytes([PROCESS]) + run(2),
    "moved": bytes([2, INIT]) + run(3) + bytes([MOVE]) + run(2) + bytes([INIT]) + run(3),
    "corrupt_ring": bytes([4, INIT]) + run(2) + bytes([CORRUPT]) + word(100000) + bytes([PROCESS]) + run(2),
    "bad_calls": bytes([6, INIT_NULL, PROCESS, PUSH, 0x07]) + struct.pack(">h", 255) + bytes(
        [INIT, PUSH, 0x30, PUSH, 0xC0, PROCESS_FLAGS, 1, PROCESS_FLAGS, 2, PROCESS_FLAGS, 4, STRANGER,
         CONTROL_NULL, 3]) + word(0) + run(3),
    "controls": bytes([8, INIT]) + run(2) + bytes([CONTROL, 3]) + word(0) + run(2) + bytes([CONTROL, 4]) + word(
        0xFFFFFFFF) + run(3) + bytes([CONTROL, 3]) + word(1) + bytes([CONTROL, 0]) + word(5) + run(2),
    # Code 4, value 1 (the enhanced profile): as a word, and as the code byte
    # 197 (code 4, small value 1); then back to the default with value 2.
    "enhanced_profile": bytes([12, INIT]) + run(2) + bytes([CONTROL, 5]) + word(1) + run(6) + bytes(
        [CONTROL, 197]) + word(0) + run(3) + bytes([CONTROL, 198]) + word(1) + run(2),
    # Code 5 (select 234: the bytes allocated) declares the room, then the
    # enhanced profile runs in its full form; a move leaves the copy with a
    # declaration and no room, and the copy is initialised again.
    "enhanced_room": bytes([13, INIT]) + run(2) + bytes([CONTROL, 234]) + word(0) + bytes(
        [CONTROL, 197]) + word(0) + run(8) + bytes([MOVE, CONTROL, 197]) + word(0) + run(1) + bytes(
        [INIT, CONTROL, 234]) + word(0) + bytes([CONTROL, 197]) + word(0) + run(3),
    "process_without_push": bytes([10, INIT, PROCESS, PROCESS]) + run(2) + bytes([PROCESS, PROCESS, PUSH, 0, PUSH, 0,
                                                                                    PROCESS]),
}
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
