#!/usr/bin/env python3
"""Checks that Kivo's source folders build only downward.

The layers, bottom to top, and the folders each holds. A folder may include
headers of, and call functions defined in, its own layer and the layers
below it. Two folders of one layer may use each other only where the pair
is listed in SAME_LAYER_PAIRS (and the module headers say so).

  layers.py includes          private includes that run up, and cycles
  layers.py calls BUILD_DIR   calls from an object file into a higher layer,
                              and core objects that use the UI library
Exit status 1 when anything runs up.
"""
import collections, os, re, subprocess, sys

LAYERS = [
    ("core", ["platform", "kernel", "runtime", "console", "files"]),
    ("settings", ["prefs"]),
    ("drawing", ["graphics"]),
    ("toolkit", ["ui"]),
    ("model", ["patcher", "boxes"]),
    ("objects", ["objects", "params"]),
    ("editing", ["editing"]),
    ("view", ["patcherview"]),
    ("windows", ["windows"]),
    ("application", ["app", "docs", "projects", "browser", "web", "apiglue", "patcherwindow"]),
    ("externals", ["externals"]),
]
SAME_LAYER_PAIRS = {frozenset(p) for p in [("kernel", "runtime"), ("patcher", "boxes"), ("app", "docs")]}

LAYER_OF = {}
for i, (_, folders) in enumerate(LAYERS):
    for f in folders:
        LAYER_OF[f] = i

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def include_edges():
    out = subprocess.run(["git", "grep", "-n", '^#include "', "--", "*.cpp", "*.h", "*.c",
                          ":!tests", ":!bench", ":!fuzz", ":!include"],
                         cwd=ROOT, capture_output=True, text=True).stdout
    edges = collections.defaultdict(list)
    for line in out.splitlines():
        f, ln, rest = line.split(":", 2)
        m = re.match(r'#include "([^"]+)"', rest)
        if not m:
            continue
        inc = m.group(1)
        d = os.path.dirname(f)
        if os.path.exists(os.path.join(ROOT, d, inc)):
            path = os.path.normpath(os.path.join(d, inc))
        elif os.path.exists(os.path.join(ROOT, inc)):
            path = inc
        else:
            continue
        src, dst = f.split("/")[0], path.split("/")[0]
        if dst == "include" or src == dst:
            continue
        edges[(src, dst)].append(f"{f}:{ln} {inc}")
    return edges


def sccs(nodes, succ):
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in succ[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))

    for v in nodes:
        if v not in index:
            visit(v)
    return out


def check_includes():
    edges = include_edges()
    bad = 0
    for (src, dst), where in sorted(edges.items()):
        ls, ld = LAYER_OF.get(src), LAYER_OF.get(dst)
        if ls is None or ld is None:
            print(f"unplaced folder: {src if ls is None else dst}")
            bad += 1
            continue
        if ld > ls:
            bad += len(where)
            print(f"{src} ({LAYERS[ls][0]}) includes {dst} ({LAYERS[ld][0]}):")
            for w in where:
                print("    " + w)
    succ = collections.defaultdict(set)
    nodes = set()
    for (a, b) in edges:
        succ[a].add(b)
        nodes |= {a, b}
    for comp in sccs(sorted(nodes), succ):
        if len(comp) == 1:
            continue
        if len(comp) == 2 and frozenset(comp) in SAME_LAYER_PAIRS:
            continue
        bad += 1
        print("include cycle: " + " ".join(comp))
    print(f"{len(edges)} folder-to-folder include arrows; {bad} problems")
    return bad


def nm(path):
    out = subprocess.run(["nm", "-C", path], capture_output=True, text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        # Demangled names hold blanks: split off the address and type only.
        if line[:1] == " ":
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] == "U":
                undefined.add(parts[1])
            continue
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "TDBRVWu":
            defined.add(parts[2])
    return defined, undefined


def check_calls(build):
    objdir = os.path.join(build, "CMakeFiles")
    objects = collections.defaultdict(list)
    for dirpath, _, files in os.walk(objdir):
        for fn in files:
            if not fn.endswith(".o"):
                continue
            rel = os.path.relpath(os.path.join(dirpath, fn), objdir).split(os.sep)
            # CMakeFiles/<target>.dir/<folder>/...
            if len(rel) < 3 or not rel[0].endswith(".dir"):
                continue
            if rel[0] in ("kivo_testsupport.dir",) or rel[1] not in LAYER_OF:
                continue
            objects[rel[1]].append(os.path.join(dirpath, fn))
    where = {}
    uses = {}
    for folder, objs in objects.items():
        for o in objs:
            d, u = nm(o)
            for s in d:
                where.setdefault(s, folder)
            uses[o] = (folder, u)
    bad = collections.defaultdict(set)
    for o, (folder, undefined) in uses.items():
        for s in undefined:
            owner = where.get(s)
            if owner is not None and LAYER_OF[owner] > LAYER_OF[folder]:
                bad[(folder, owner)].add(f"{os.path.basename(o)[:-2]} -> {s}")
            elif LAYER_OF[folder] == 0 and s.startswith("juce::"):
                bad[(folder, "UI library")].add(f"{os.path.basename(o)[:-2]} -> {s}")
    n = 0
    for (a, b), items in sorted(bad.items()):
        print(f"{a} calls into {b}:")
        for i in sorted(items):
            print("    " + i)
            n += 1
    print(f"{n} calls run up")
    return n


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "includes":
        sys.exit(1 if check_includes() else 0)
    if len(sys.argv) >= 3 and sys.argv[1] == "calls":
        sys.exit(1 if check_calls(sys.argv[2]) else 0)
    print(__doc__)
    sys.exit(2)
