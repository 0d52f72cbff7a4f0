"""Checks the saved files of params/param_names.kivopat.

    python3 param_names_check.py FIRST SECOND

FIRST is the patch saved once, SECOND that file saved again. Both must
name the three "paramtest" boxes gain, gain[1] and gain[2] in "parameters",
each box's saved long name must be its entry there, and the second save
must keep the same "parameters" and "valueof" settings (in any key order).
"""
import json
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        patcher = json.load(f)["patcher"]
    settings = {}
    for entry in patcher.get("boxes", []):
        box = entry["box"]
        if box.get("kivoclass") != "paramtest":
            continue
        saved = box.get("saved_attribute_attributes", {}).get("valueof", {})
        settings[box["id"]] = saved
    return patcher.get("parameters", {}), settings


def main():
    failures = []
    first_params, first_settings = load(sys.argv[1])
    second_params, second_settings = load(sys.argv[2])
    names = sorted(v[0] for v in first_params.values())
    if names != ["gain", "gain[1]", "gain[2]"]:
        failures.append(f"parameters long names {names}, want gain, gain[1], gain[2]")
    if sorted(first_params) != sorted(first_settings):
        failures.append(f"parameters boxes {sorted(first_params)}, boxes {sorted(first_settings)}")
    for box, entry in first_params.items():
        saved = first_settings.get(box, {}).get("parameter_longname")
        if saved != entry[0]:
            failures.append(f"{box}: saved long name {saved}, parameters say {entry[0]}")
    if first_params != second_params:
        failures.append(f"parameters changed on saving again: {first_params} -> {second_params}")
    if first_settings != second_settings:
        failures.append(f"valueof settings changed on saving again: {first_settings} -> {second_settings}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
