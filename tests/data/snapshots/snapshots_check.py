"""Checks the snapshot list a patcher saved: one entry, whose payload
holds the value 64 for the parameter "gain", and whose ".kivosnap" file
exists under the run's home folder.

    python3 snapshots_check.py saved.kivopat home_root
"""
import json
import os
import sys


def find_value(node, key):
    """The first value of `key` anywhere inside `node`, or None."""
    if isinstance(node, dict):
        if key in node and not isinstance(node[key], (dict, list)):
            return node[key]
        for v in node.values():
            found = find_value(v, key)
            if found is not None:
                return found
    elif isinstance(node, list):
        for v in node:
            found = find_value(v, key)
            if found is not None:
                return found
    return None


def main(saved, home):
    with open(saved, encoding="utf-8") as f:
        patcher = json.load(f)["patcher"]
    problems = []
    snap = patcher.get("snapshot")
    if not isinstance(snap, dict):
        print("the saved patcher has no \"snapshot\"")
        return 1
    entries = snap.get("snapshotlist", {}).get("entries")
    if isinstance(entries, dict):
        entries = [entries]
    if not isinstance(entries, list) or len(entries) != 1:
        print(f"want one saved entry, got {entries!r}")
        return 1
    entry = entries[0]
    gain = find_value(entry.get("snapshot", {}), "gain")
    if gain != 64:
        problems.append(f"the entry's payload gives gain {gain!r}, want 64")
    name = entry.get("fileref", {}).get("filename")
    found = [os.path.join(d, name) for d, _, files in os.walk(home) if name in files] if name else []
    if not found:
        problems.append(f"no file {name!r} under {home}")
    else:
        with open(found[0], encoding="utf-8") as f:
            if find_value(json.load(f).get("snapshot", {}), "gain") != 64:
                problems.append(f"{found[0]} does not hold gain 64")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
