#!/usr/bin/env python3
"""Summarises block_attack's per-word lines by field of the state block.

    summarise_attack.py REGIONS RESULTS [--by-field]

REGIONS: block_regions' output (name first-word end-word) for the build the
results come from. Prints the outcomes overall (ok, refused, crash:SIG,
exit:N, hang, escaped) and, with --by-field, per field: trials, failures,
trials whose output is non-finite in the last block, the largest first
finite block and first normal block (within 1 dB of the undamaged run)."""
import collections
import sys


def main():
    regions = []
    for line in open(sys.argv[1]):
        name, first, end = line.split()
        regions.append((int(first), int(end), name))
    by_field = "--by-field" in sys.argv
    outcomes = collections.Counter()
    fields = collections.OrderedDict()
    blocks = None
    for line in open(sys.argv[2]):
        if line.startswith("#"):
            if "blocks each" in line:
                blocks = int(line.split("trials, ")[1].split(" blocks")[0])
            continue
        parts = line.split()
        if len(parts) < 3 or (parts[2] in ("ok", "refused", "escaped") and len(parts) < 6):
            continue  # a line still being written
        word = int(parts[0].split("/")[0])
        outcome = parts[2]
        outcomes[outcome] += 1
        name = next((n for f, e, n in regions if f <= word < e), "?")
        entry = fields.setdefault(name, {"trials": 0, "fail": 0, "stuck": 0, "finite": 0, "normal": 0,
                                         "abnormal": 0})
        entry["trials"] += 1
        if outcome not in ("ok", "refused"):
            entry["fail"] += 1
            continue
        if outcome == "refused":
            continue
        first_finite, first_normal = int(parts[3]), int(parts[5])
        if blocks is not None and first_finite >= blocks:
            entry["stuck"] += 1
        entry["finite"] = max(entry["finite"], first_finite)
        entry["normal"] = max(entry["normal"], first_normal)
        if blocks is not None and first_normal >= blocks:
            entry["abnormal"] += 1
    print("outcomes:", dict(outcomes))
    if by_field:
        print("%-28s %7s %5s %6s %7s %7s %9s" % ("field", "trials", "fail", "stuck", "finite", "normal",
                                                 "abnormal"))
        for name, e in fields.items():
            if e["fail"] or e["stuck"] or e["finite"] or e["normal"]:
                print("%-28s %7d %5d %6d %7d %7d %9d" % (name, e["trials"], e["fail"], e["stuck"], e["finite"],
                                                         e["normal"], e["abnormal"]))


main()
