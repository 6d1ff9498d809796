#!/usr/bin/env python3
"""Two builds of the render side by side on a shared machine: rounds that alternate the builds'
engine_bench (each beside its own bare capture-and-encode loop), then the peak memory of 3-worker
renders of page films of 15 s and 60 s at 640x360 by each build's frindlewick, as the sum of the
proportional memory of the render and everything it starts, sampled every half second.

With --exact it compares pictures instead: each build renders the constant-rate, the variable-rate
B-frame and the 10 s film with a clip losslessly at each worker count (engine_bench's BM_RenderVideo),
and the frames' framemd5 of each file are compared between the builds; it prints the frames that
differ and exits 1 when any do.

Usage: bench-builds.py OLD_BUILD NEW_BUILD [--rounds N] [--workers 3,4] [--no-speed] [--no-memory] [--exact]
A build folder holds frindlewick and server/engine/engine_bench.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import threading
import time


def table_rows(text):
    """The rows of engine_bench's closing table: round, workers, load, bare, pages, ratio, first, video, ratio, first."""
    rows = []
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 10 and all(re.fullmatch(r"-?[0-9.]+", p) for p in parts):
            rows.append([float(p) for p in parts])
    return rows


def speed(builds, rounds, workers):
    print("%-5s %-4s %-7s %6s %9s %7s %8s %7s %8s" % ("round", "build", "workers", "load", "bare fps", "pages",
                                                    "first s", "video", "first s"))
    for r in range(1, rounds + 1):
        for w in workers:
            for name, build in builds:
                env = dict(os.environ, FW_BENCH_ROUNDS="1", FW_BENCH_WORKERS=str(w))
                out = subprocess.run([os.path.join(build, "server/engine/engine_bench"), "--benchmark_filter=BM_Rounds"],
                                     env=env, capture_output=True, text=True).stdout
                for row in table_rows(out):
                    print("%-5d %-4s %-7d %6.1f %9.2f %7.2f %8.2f %7.2f %8.2f" % (r, name, w, row[2], row[3], row[5],
                                                                                row[6], row[8], row[9]), flush=True)


PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: linear-gradient(135deg, COLOUR, #111); }
#b { position: absolute; width: 120px; height: 90px; border-radius: 12px; background: linear-gradient(45deg, #f80, #08f); }
h1 { position: absolute; top: 200px; left: 60px; color: #fff; font: bold 40px sans-serif; }
</style></head><body><div id="b"></div><h1>Frame <span id="t"></span></h1><script>
const b = document.getElementById('b'), label = document.getElementById('t');
window.film = { duration: 2, ready: Promise.resolve(), frame(t) {
  b.style.transform = 'translate(' + (t * 200 % 500) + 'px,' + (60 + Math.sin(t * 3) * 50) + 'px) rotate(' + t * 90 + 'deg)';
  label.textContent = t.toFixed(3);
} };
</script></body></html>"""


def page_film(top, seconds):
    d = os.path.join(top, "pages-%d" % seconds)
    os.makedirs(os.path.join(d, "shots"))
    colours = ["#236", "#623", "#362", "#446", "#664"]
    for i, c in enumerate(colours):
        with open(os.path.join(d, "shots", "p%d.html" % i), "w") as f:
            f.write(PAGE.replace("COLOUR", c))
    clips = "".join('  <iframe id="p%d" src="shots/p%d.html#t=0,2" at="%d"></iframe>\n' % (i, i % 5, i * 2)
                    for i in range(seconds // 2))
    with open(os.path.join(d, "film.html"), "w") as f:
        f.write('<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n'
                '<meta name="viewport" content="width=640, height=360">\n</head>\n<body>\n<section>\n' + clips +
                "</section>\n</body>\n</html>\n")
    return d


def tree_pss(root):
    """The proportional memory of a process and all its descendants, in bytes."""
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            parent[int(name)] = int(stat[stat.rfind(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
    total = 0
    for pid in parent:
        p, hops = pid, 0
        while p not in (root, 0, 1) and hops < 64:
            p, hops = parent.get(p, 0), hops + 1
        if p != root:
            continue
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def peak_render(build, film):
    proc = subprocess.Popen([os.path.join(build, "frindlewick"), "render", "--out", os.path.join(film, "out.mp4"), film],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = [0]

    def sample():
        while proc.poll() is None:
            peak[0] = max(peak[0], tree_pss(proc.pid))
            time.sleep(0.5)

    t0 = time.time()
    s = threading.Thread(target=sample)
    s.start()
    code = proc.wait()
    s.join()
    return code, time.time() - t0, peak[0] / 1e9


def memory(builds):
    top = tempfile.mkdtemp(prefix="bench-builds-")
    films = {s: page_film(top, s) for s in (15, 60)}
    print("\n%-4s %8s %8s %9s %6s" % ("build", "film s", "seconds", "peak GB", "load"))
    for seconds, film in films.items():
        for name, build in builds:
            subprocess.run(["rm", "-rf", os.path.join(film, ".film")])
            load = os.getloadavg()[0]
            code, took, peak = peak_render(build, film)
            print("%-4s %8d %8.1f %9.2f %6.1f%s" % (name, seconds, took, peak, load, "" if code == 0 else " failed"),
                  flush=True)
    subprocess.run(["rm", "-rf", top])


FILMS = ["cfr.mp4", "vfr.mp4", "video.mp4"]


def framemd5(path):
    """The frames' hashes of a video file, in order."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"],
                         capture_output=True, text=True, check=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def exact(builds, workers):
    """Renders the video films losslessly with both builds and compares them frame by frame."""
    top = tempfile.mkdtemp(prefix="bench-exact-")
    print("%-7s %-10s %7s %7s %7s" % ("workers", "film", "frames", "differ", "lengths"))
    differing = 0
    for w in workers:
        kept = {}
        for name, build in builds:
            kept[name] = os.path.join(top, "%s-w%d" % (name, w))
            env = dict(os.environ, FW_BENCH_LOSSLESS="1", FW_BENCH_KEEP=kept[name], FW_BENCH_WORKERS=str(w))
            run = subprocess.run([os.path.join(build, "server/engine/engine_bench"), "--benchmark_filter=BM_RenderVideo"],
                                 env=env, capture_output=True, text=True)
            if run.returncode != 0:
                print(run.stdout + run.stderr, file=sys.stderr)
                return 2
        for film in FILMS:
            paths = [os.path.join(kept[name], film) for name, _ in builds]
            if not all(os.path.exists(p) for p in paths):
                print("%-7d %-10s not rendered by both builds" % (w, film))
                differing += 1
                continue
            old, new = (framemd5(p) for p in paths)
            differ = sum(1 for a, b in zip(old, new) if a != b) + abs(len(old) - len(new))
            differing += differ
            print("%-7d %-10s %7d %7d %3d/%-3d" % (w, film, max(len(old), len(new)), differ, len(old), len(new)),
                  flush=True)
    subprocess.run(["rm", "-rf", top])
    return 1 if differing else 0


def main():
    a = argparse.ArgumentParser()
    a.add_argument("old")
    a.add_argument("new")
    a.add_argument("--rounds", type=int, default=1)
    a.add_argument("--workers", default="1,3,4")
    a.add_argument("--no-speed", action="store_true")
    a.add_argument("--no-memory", action="store_true")
    a.add_argument("--exact", action="store_true")
    o = a.parse_args()
    builds = [("old", o.old), ("new", o.new)]
    if o.exact:
        return exact(builds, [int(w) for w in o.workers.split(",")])
    if not o.no_speed:
        speed(builds, o.rounds, [int(w) for w in o.workers.split(",")])
    if not o.no_memory:
        memory(builds)


if __name__ == "__main__":
    sys.exit(main())
