#!/usr/bin/env python3
"""Kivo and Pure Data side by side, as whole processes on the same patches.

Both programs get the same generated patches, in their own file formats,
and are run in turn (Kivo, Pd, Kivo, Pd ...) so that a machine whose speed
drifts during the run weighs on both alike. Each figure is the median of
the runs; the ratio is Kivo's figure over Pd's.

Shapes:
  chain  N "+ 1" boxes, each cabled to the next;
  subp   the shape of the load benchmark: chains of 100 one-cord
         subpatchers fed by a loadbang, each chain ending in four boxes of
         a missing class that grow an inlet per cord (N counts the boxes
         inside the subpatchers too).

Figures: start -> quit of an empty run; loading N boxes (the loading run's
time less the empty run's); saving them (a run that loads the patch and
saves it K times, less the loading run, over K: one save alone is lost in
the noise of the load; K is --saves for Kivo and --pd-saves for Pd, whose
saves are so quick that it needs more of them to stand out); peak resident memory per box (the loading
run's peak less the empty run's, over N); message hops (a loop sending
floats, or 3-atom lists, into an adder, less the same loop with nothing at
its end; CPU time on both sides).

Pure Data comes from Debian's puredata-core; without it the script says so
and prints Kivo's figures alone.

usage: vs_pd.py [--kivo PATH] [--bench PATH] [--runs R] [--sizes N,N] [--saves K] [--pd-saves K] [--only FIGURE,...]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

KIVO_QUIT = ["--eval", "kivo quit"]


def kivo_box(bid, text, x, y, extra=""):
    return ('{"box":{"id":"%s","kivoclass":"newobj","patching_rect":[%g,%g,60,22],"text":"%s"%s}}'
            % (bid, x, y, text, extra))


def kivo_cord(a, o, b, i):
    return '{"patchline":{"source":["%s",%d],"destination":["%s",%d]}}' % (a, o, b, i)


def kivo_patch(boxes, lines):
    return ('{"patcher":{"fileversion":1,"rect":[0,0,800,600],"boxes":[%s],"lines":[%s]}}\n'
            % (",".join(boxes), ",".join(lines)))


def chain(n):
    """The chain shape in both formats."""
    kb, kl, pb, pl = [], [], ["#N canvas 0 0 800 600 12;"], []
    for i in range(n):
        x, y = (i % 40) * 50, (i // 40) * 30
        kb.append(kivo_box("obj-%d" % i, "+ 1", x, y))
        pb.append("#X obj %d %d + 1;" % (x, y))
        if i:
            kl.append(kivo_cord("obj-%d" % (i - 1), 0, "obj-%d" % i, 0))
            pl.append("#X connect %d 0 %d 0;" % (i - 1, i))
    return kivo_patch(kb, kl), "\n".join(pb + pl) + "\n", n


def subp(n, per_chain=100, ends=4):
    """The subpatcher shape in both formats; returns the exact box count."""
    inner = (',"patcher":{"fileversion":1,"boxes":[%s,%s],"lines":[%s]}'
             % ('{"box":{"id":"obj-1","kivoclass":"inlet","patching_rect":[20,20,30,22]}}',
                '{"box":{"id":"obj-2","kivoclass":"outlet","patching_rect":[20,100,30,22]}}',
                kivo_cord("obj-1", 0, "obj-2", 0)))
    kb, kl, pb, pl = [], [], ["#N canvas 0 0 800 600 12;"], []
    count = 0
    chain_no = 0
    while count < n:
        x = (chain_no % 40) * 150
        base = len(kb)
        kb.append(kivo_box("obj-%d" % base, "loadbang", x, 0))
        pb.append("#X obj %d 0 loadbang;" % x)
        end_ids = []
        for _ in range(ends):
            idx = len(kb)
            end_ids.append(idx)
            kb.append(kivo_box("obj-%d" % idx, "nosuchobject", x, 30.0 * (per_chain + 2)))
            pb.append("#X obj %d %d nosuchobject;" % (x, 30 * (per_chain + 2)))
        count += 1 + ends
        prev = base
        for i in range(per_chain):
            idx = len(kb)
            kb.append(kivo_box("obj-%d" % idx, "p stage", x, 30.0 * (i + 1), inner))
            pb += ["#N canvas 0 0 450 300 stage 0;", "#X obj 20 20 inlet;", "#X obj 20 100 outlet;",
                   "#X connect 0 0 1 0;", "#X restore %d %d pd stage;" % (x, 30 * (i + 1))]
            kl.append(kivo_cord("obj-%d" % prev, 0, "obj-%d" % idx, 0))
            kl.append(kivo_cord("obj-%d" % idx, 0, "obj-%d" % end_ids[i % ends], i // ends))
            pl.append("#X connect %d 0 %d 0;" % (prev, idx))
            pl.append("#X connect %d 0 %d %d;" % (idx, end_ids[i % ends], i // ends))
            prev = idx
            count += 3
        chain_no += 1
    return kivo_patch(kb, kl), "\n".join(pb + pl) + "\n", count


def pd_hops(count, kind, links=10):
    """A Pd patch whose loadbang sends `count` messages through `links`
    objects: "+ 1" boxes for numbers, "t l" boxes for 3-atom lists."""
    pb = ["#N canvas 0 0 800 600 12;", "#X obj 0 0 loadbang;", "#X msg 0 30 %d;" % count,
          "#X obj 0 60 until;", "#X msg 0 90 %s;" % ("1" if kind == "float" else "1 2.5 foo")]
    pl = ["#X connect 0 0 1 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;"]
    for i in range(links):
        pb.append("#X obj 0 %d %s;" % (120 + 30 * i, "+ 1" if kind == "float" else "t l"))
        pl.append("#X connect %d 0 %d 0;" % (3 + i, 4 + i))
    return "\n".join(pb + pl) + "\n"


def kivo_hop_ns(bench, name, counter):
    """Kivo's time per hop from its own benchmark binary, in seconds."""
    out = subprocess.run([bench, "--benchmark_filter=^%s$" % name, "--benchmark_format=json",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            return b[counter] if counter in b else None
    sys.exit("no median in %s's output" % name)


def cpu_seconds(cmd):
    """User plus system CPU time of one whole process: unlike its wall
    time, it does not grow while the process waits for a core on a busy
    machine, as Kivo's benchmark figure (CPU time) does not."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("exited with status %d: %s" % (proc.returncode, " ".join(cmd)))
    return ru.ru_utime + ru.ru_stime


def run(cmd, tmp=[]):
    """(wall seconds, peak RSS in KiB, exit status) of one whole process.

    GNU time reads the peak: a child forked from this script would count
    the script's own pages in its peak until it execs."""
    if not tmp:
        fd, path = tempfile.mkstemp(prefix="kivo-vs-pd-time-")
        os.close(fd)
        tmp.append(path)
    t0 = time.perf_counter()
    rc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", tmp[0]] + cmd, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - t0
    with open(tmp[0]) as f:
        rss = int(f.read().split()[-1])
    return wall, rss, rc


class Side:
    def __init__(self, name, empty, load, save):
        self.name, self.empty, self.load, self.save = name, empty, load, save


def kivo_side(kivo, d):
    # --saveas saves once, --resave that many times more, into one file.
    return Side("kivo",
                lambda: [kivo, "--nogui"] + KIVO_QUIT,
                lambda f: [kivo, "--nogui", os.path.join(d, f + ".kivopat")] + KIVO_QUIT,
                lambda f, k: [kivo, "--nogui", os.path.join(d, f + ".kivopat"), "--saveas",
                              os.path.join(d, "out-" + f + ".kivopat"), "--resave", str(k - 1)] + KIVO_QUIT)


def pd_side(pd, d):
    base = [pd, "-nogui", "-batch", "-noaudio", "-nomidi", "-noprefs", "-stderr"]
    return Side("pd",
                lambda: base + ["-send", "pd quit"],
                lambda f: base + ["-open", os.path.join(d, f + ".pd"), "-send", "pd quit"],
                # A save renames the canvas after its new file: the later
                # saves go to it under that name.
                lambda f, k: base + ["-open", os.path.join(d, f + ".pd"), "-send",
                                     "".join("pd-%s.pd savetofile out-%s.pd %s; " % (f if i == 0 else "out-" + f, f, d)
                                             for i in range(k)) + "pd quit"])


def median_of(sides, cmd_of, runs):
    """Runs every side's command in turn, `runs` times; the medians."""
    walls = {s.name: [] for s in sides}
    rss = {s.name: [] for s in sides}
    for _ in range(runs):
        for s in sides:
            w, m, rc = run(cmd_of(s))
            if rc != 0:
                sys.exit("%s exited with status %d: %s" % (s.name, rc, " ".join(cmd_of(s))))
            walls[s.name].append(w)
            rss[s.name].append(m)
    return ({k: statistics.median(v) for k, v in walls.items()},
            {k: statistics.median(v) for k, v in rss.items()})


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--kivo", default=os.path.join(here, "..", "build", "release", "bin", "kivo"))
    ap.add_argument("--bench", default=os.path.join(here, "..", "build", "release", "bench", "kivo_bench"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--sizes", default="10000")
    ap.add_argument("--saves", type=int, default=10,
                    help="Kivo's saves per saving run; the save figure is their mean")
    ap.add_argument("--pd-saves", type=int, default=100,
                    help="Pd's saves per saving run; the save figure is their mean")
    ap.add_argument("--only", default="start,load,save,rss,hops")
    a = ap.parse_args()
    only = set(a.only.split(","))
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time (Debian's package time) is needed for the memory figures")
    pd = shutil.which("pd")
    if not pd:
        print("Pure Data (Debian's puredata-core) is not installed: Kivo's figures alone, no ratios.")
    d = tempfile.mkdtemp(prefix="kivo-vs-pd-")
    sides = [kivo_side(os.path.abspath(a.kivo), d)] + ([pd_side(pd, d)] if pd else [])
    with open("/proc/loadavg") as f:
        print("load average at start: %s" % " ".join(f.read().split()[:3]))
    rows = []

    def row(what, fig, unit, target=None):
        k = fig["kivo"]
        p = fig.get("pd")
        ratio = k / p if p else None
        mark = ""
        if target is not None and ratio is not None:
            mark = "ok" if ratio <= target else "MISSED (target <= %g)" % target
        rows.append((what, k, p, unit, ratio, mark))
        print("%-34s kivo %10.4g %-3s  pd %10s  ratio %6s  %s"
              % (what, k, unit, "%.4g" % p if p else "-", "%.3f" % ratio if ratio else "-", mark), flush=True)

    try:
        empty_w, empty_m = median_of(sides, lambda s: s.empty(), a.runs)
        if "start" in only:
            row("start -> quit", empty_w, "s", 1.5)
            row("empty-start peak RSS", {k: v / 1024 for k, v in empty_m.items()}, "MiB", 2.0)
        for n in [int(x) for x in a.sizes.split(",")]:
            for shape, make, tload, tsave in (("chain", chain, 0.5, 0.5), ("subp", subp, 1.0, 0.5)):
                ktext, ptext, boxes = make(n)
                name = "%s%d" % (shape, n)
                with open(os.path.join(d, name + ".kivopat"), "w") as f:
                    f.write(ktext)
                with open(os.path.join(d, name + ".pd"), "w") as f:
                    f.write(ptext)
                lw, lm = median_of(sides, lambda s: s.load(name), a.runs)
                if "load" in only:
                    row("load %s %d" % (shape, boxes), {k: lw[k] - empty_w[k] for k in lw}, "s", tload)
                if "rss" in only:
                    row("peak RSS per box, %s %d" % (shape, boxes),
                        {k: (lm[k] - empty_m[k]) * 1024 / boxes for k in lm}, "B", 2.0)
                if "save" in only:
                    saves = {"kivo": max(1, a.saves), "pd": max(1, a.pd_saves)}
                    sw, _ = median_of(sides, lambda s: s.save(name, saves[s.name]), a.runs)
                    row("save %s %d" % (shape, boxes), {k: (sw[k] - lw[k]) / saves[k] for k in sw}, "s", 0.5)
        if "hops" in only and os.path.exists(a.bench):
            # Pd's loop runs as a whole process; the hop is the difference
            # between a loop feeding ten links and one feeding none, in CPU
            # time. The loops are long (tenths of a second) so that the
            # process's start and quit, some tens of milliseconds that
            # vary from run to run, are small beside them.
            count, links = 10000000, 10
            for kind, bname, counter, target in (
                    ("float", "BM_PlusOneChain/0", "per_hop", 0.85),
                    ("list", "BM_OutletListChain", "per_delivery", 0.75)):
                fig = {"kivo": kivo_hop_ns(a.bench, bname, counter)}
                if pd:
                    for links_n in (0, links):
                        with open(os.path.join(d, "hops-%s-%d.pd" % (kind, links_n)), "w") as f:
                            f.write(pd_hops(count, kind, links_n))
                    pd_side_ = [s for s in sides if s.name == "pd"][0]
                    c0, c1 = [], []
                    for _ in range(a.runs):  # in turn, so that drift weighs on both
                        c0.append(cpu_seconds(pd_side_.load("hops-%s-0" % kind)))
                        c1.append(cpu_seconds(pd_side_.load("hops-%s-%d" % (kind, links))))
                    fig["pd"] = (statistics.median(c1) - statistics.median(c0)) / (count * links)
                row("%s hop" % kind, {k: v * 1e9 for k, v in fig.items()}, "ns", target)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    with open("/proc/loadavg") as f:
        print("load average at end: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
