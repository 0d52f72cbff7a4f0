"""Long texts through the route a user takes: see long_text.cmake.

Usage: long_text_check.py KIVO WORKDIR
"""
import json
import os
import subprocess
import sys

kivo, work = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    p = subprocess.run([kivo, "--nogui", *args], cwd=work, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def boxes(path):
    with open(os.path.join(work, path)) as f:
        patcher = json.load(f)["patcher"]
    return [b["box"] for b in patcher["boxes"]], patcher["lines"]


# An old text patcher: loadbang -> a message box of 20,000 atoms -> print.
count = 20000
atoms = " ".join(str(i) for i in range(count))
with open(os.path.join(work, "big.pat"), "w") as f:
    f.write("#N vpatcher 10 20 310 420;\n")
    f.write("#P newex 50 30 60 196617 loadbang;\n")
    f.write("#P message 50 70 120 196617 %s;\n" % atoms)
    f.write("#P newex 50 110 60 196617 print big;\n")
    f.write("#P connect 2 0 1 0;\n#P connect 1 0 0 0;\n#P pop;\n")
rc, out, err = run("--saveas", "big.kivopat", "big.pat")
if rc != 0 or err:
    failures.append("old patcher: exit %d, errors %r" % (rc, err[:300]))
# The console shortens long lines: the start tells the message arrived.
printed = [l for l in out.splitlines() if l.startswith("big:")]
if len(printed) != 1 or not printed[0].startswith("big: 0 1 2 3 4 5"):
    failures.append("old patcher printed %r" % [l[:80] for l in printed])
else:
    saved, lines = boxes("big.kivopat")
    texts = [b.get("text", "") for b in saved if b["kivoclass"] == "message"]
    if texts != [atoms]:
        failures.append("message box saved as %r" % [t[:80] for t in texts])
    if len(lines) != 2:
        failures.append("%d cords saved, want 2" % len(lines))

# A patch whose object box holds a word of 40,000 characters, saved twice.
word = "w" * 40000 + "x"
patch = {"patcher": {"fileversion": 1, "rect": [100, 100, 400, 300], "lines": [], "boxes": [
    {"box": {"id": "obj-1", "kivoclass": "newobj", "text": "print " + word,
             "patching_rect": [20, 20, 60, 22], "numinlets": 1, "numoutlets": 0}}]}}
with open(os.path.join(work, "word.kivopat"), "w") as f:
    json.dump(patch, f)
for source, target in (("word.kivopat", "word1.kivopat"), ("word1.kivopat", "word2.kivopat")):
    rc, out, err = run("--saveas", target, source)
    if rc != 0 or err:
        failures.append("%s: exit %d, errors %r" % (source, rc, err[:300]))
        break
    saved, _ = boxes(target)
    if [b.get("text") for b in saved] != ["print " + word]:
        failures.append("%s saved the word as %r" % (target, [len(w) for w in saved[0].get("text", "").split(" ")]))

if failures:
    print("\n".join(failures))
    sys.exit(1)
