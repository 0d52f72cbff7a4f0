"""Checks what the preset end-to-end run saved: the patcher's preset box
holds slot 1 as exactly one record for the "paramtest" box obj-2 at 64,
and the file written with "write 3" holds slot 3 alone.

    python3 presets_check.py saved.kivopat three.kivopresets
"""
import json
import sys


def preset_data(patcher):
    for entry in patcher["patcher"]["boxes"]:
        box = entry["box"]
        if box.get("kivoclass") == "preset":
            return box.get("preset_data")
    return None


def main(saved, three):
    failures = []
    with open(saved, encoding="utf-8") as f:
        data = preset_data(json.load(f))
    if not data:
        failures.append("the saved preset box has no preset_data")
    else:
        first = [e for e in data if e.get("number") == 1]
        want = {"number": 1, "data": [5, "obj-2", "paramtest", "int", 64]}
        if first != [want]:
            failures.append("slot 1 saved as %r, want %r" % (first, want))
    with open(three, encoding="utf-8") as f:
        written = json.load(f)
    want = {"preset_data": [{"number": 3, "data": [5, "obj-2", "paramtest", "int", 10]}]}
    if written != want:
        failures.append("three.kivopresets holds %r, want %r" % (written, want))
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
