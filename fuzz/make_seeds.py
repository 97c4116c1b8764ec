#!/usr/bin/env python3
"""Writes the seed corpus of the entry-point fuzz target (fuzz/corpus/).

Each seed is a short program in the target's input format: a seed byte for
the speech-like blocks, then operations (see entry_points_fuzz.cpp)."""
import os
import re
import struct

INIT, PUSH, HOSTILE, RAW, PROCESS, CONTROL, DAMAGE = 0, 1, 4, 5, 6, 9, 11
INIT_NULL, MOVE, PROCESS_FLAGS, CONTROL_NULL, STRANGER = 132, 130, 114, 129, 10
BYTE, WORD, NAN, INF, NINF, HUGE, FLIP, ADD = range(8)
HERE = os.path.dirname(os.path.abspath(__file__))


def field_names():
    """The damage operation's named fields, in the order of kFields in
    entry_points_fuzz.cpp (tracker fields expanded for each tracker)."""
    source = open(os.path.join(HERE, "entry_points_fuzz.cpp")).read()
    macro = source[source.index("#define TUL_TRACKER_FIELDS(t)"):source.index("const Field kFields[]")]
    tracker = re.findall(r"TUL_FIELD\(t\.(\w+)\)", macro)
    table = source[source.index("const Field kFields[]"):]
    table = table[:table.index("};")]
    names = []
    for m in re.finditer(r"TUL_TRACKER_FIELDS\((\w+)\)|TUL_FIELD\(([\w.]+)\)", table):
        if m.group(1):
            names += [m.group(1) + "." + f for f in tracker]
        else:
            names.append(m.group(2))
    return names


FIELDS = field_names()


def damage(field, how, value=0, within=0):
    """Damage to a named field: the value's upper half picks the byte inside it."""
    return bytes([DAMAGE, 2 * FIELDS.index(field), how]) + word((within << 16) | (value & 0xFFFF))


def damage_word(field, how, value, within=0):
    """Damage with a whole word as the value (its upper half also picks the byte)."""
    return bytes([DAMAGE, 2 * FIELDS.index(field), how]) + word(value if within == 0 else (within << 16) | value)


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
    "corrupt_ring": bytes([4, INIT]) + run(2) + damage_word("ringPos", WORD, 100000) + bytes([PROCESS]) + run(2),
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

# Damage to an initialised, running block: one seed per kind of field.
warm = run(24)
seeds.update({
    # Stored pointers: one byte of a tracker's work pointer, the beamformer's
    # spectrum pointer, the classifier's frame, a model pointer.
    "damage_pointer_tracker": bytes([13, INIT]) + warm + damage("outTracker.snrOut", BYTE, 0x41, 1) + run(4),
    "damage_pointer_beamformer": bytes([14, INIT]) + warm + damage("beamformer.spectrumB", FLIP, 20) + run(4),
    "damage_pointer_classifier": bytes([15, INIT]) + warm + damage("classifier.frame", ADD, 0x4000) + run(4),
    "damage_pointer_model": bytes([16, INIT]) + warm + damage("gmm.modelA", BYTE, 0x7F, 2) + run(4),
    "damage_owner": bytes([17, INIT]) + warm + damage("classifier.owner", FLIP, 3) + run(2) + bytes([INIT]) + run(3),
    # Counts, counters and bounds.
    "damage_bin_limit": bytes([18, INIT]) + warm + damage_word("binLimit", WORD, 0x7FFFFFFF) + run(3),
    "damage_mixture_count": bytes([19, INIT]) + warm + damage_word("gmm.outerCount", WORD, 0x00100000) + run(3),
    "damage_marker_counters": bytes([20, INIT]) + bytes([CONTROL, 3]) + word(1) + warm + damage(
        "marker.intervalIndex", BYTE, 0xF0) + run(2) + damage("marker.pulsePos", BYTE, 0xFF) + run(3),
    "damage_sub_window": bytes([21, INIT]) + warm + damage_word("refTracker.subWindowFrames", WORD, 0x7FFFFFFF) + run(3),
    "damage_frame_counts": bytes([22, INIT]) + warm + damage_word("beamformer.frameCount", WORD, 0x7FFFFFFF) + damage_word(
        "classifier.cmnFrames", WORD, 0x80000000) + run(3),
    # Non-finite values in the adaptive state.
    "damage_nan_transfer_function": bytes([23, INIT]) + warm + damage("beamformer.rtf", NAN, 0, 40) + run(6),
    "damage_inf_canceller": bytes([24, INIT]) + warm + damage("beamformer.ancFilter", INF, 0, 100) + run(6),
    "damage_nan_tracker": bytes([25, INIT]) + warm + damage("outTracker.noisePsd", NAN, 0, 8) + damage(
        "refTracker.smoothPower1", NINF, 0, 400) + run(6),
    "damage_nan_classifier": bytes([26, INIT]) + warm + damage("classifier.cmnMean", NAN, 0, 4) + run(6),
    "damage_huge_tail": bytes([27, INIT]) + warm + damage("olaTail", HUGE, 0, 12) + run(4),
    # Anywhere in the block (a byte offset from the value's upper half).
    "damage_anywhere": bytes([28, INIT]) + warm + bytes([DAMAGE, 250, WORD]) + word(0x7C00FFFF) + run(2) + bytes(
        [DAMAGE, 240, BYTE]) + word(0x01230099) + run(3),
    "damage_enhanced": bytes([29, INIT]) + bytes([CONTROL, 5]) + word(1) + warm + damage(
        "refTracker.smoothedSnr", NAN, 0, 64) + damage_word("gmm.innerCount", WORD, 0xFFFFFFFF) + run(6),
})
here = os.path.join(HERE, "corpus")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
