#!/usr/bin/env python3
"""Folder search against ripgrep and grep, each run as a whole process on the same folder with a
warm cache. Rounds alternate: every round runs each tool once, in an order that turns every
round, and times it with the monotonic clock (nanosecond ticks). For each query it prints the
median time of every tool, the median of the per-round ratios of ours to each peer with its
spread (10th-90th percentile), the hit counts and the load average.
    bench/search_bench.py BENCH_BINARY CORPUS [ROUNDS]
Regular expressions are compared with rg -j1 and its default engine; literals with -F."""
import os
import subprocess
import sys
import time

bench, corpus = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 11
out_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"search-bench-{os.getpid()}.out")
# Peers see the files our search sees: no ignore files, dot-files and dot-folders left out (rg's
# default), the same 2 MiB limit. They still differ where the rules do: our search skips files
# that are not UTF-8 and folders such as node_modules, and counts matches where rg and grep
# print lines.
RG = ["rg", "-j1", "--no-ignore", "--max-filesize", "2M"]
MAX = '"maxResults":1000000000'


def run(argv, env=None):
    """Seconds the process takes, its output going to a file (grep stops at the first match
    when its output is /dev/null)."""
    with open(out_file, "wb") as out:
        t0 = time.perf_counter_ns()
        subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, env=env, check=False)
        return (time.perf_counter_ns() - t0) / 1e9


def output_lines():
    with open(out_file, "rb") as f:
        return sum(1 for _ in f)


def spread(values):
    v = sorted(values)
    at = lambda q: v[int(q * (len(v) - 1) + 0.5)]
    return at(0.5), at(0.1), at(0.9)


def compare(label, query, options, rg_args, grep_args):
    c_env = dict(os.environ, LC_ALL="C.UTF-8")
    sides = {
        "vexil": ([bench, "search", corpus, query, "{" + options + "}", "1"], None),
        "rg -j1 " + " ".join(rg_args): (RG + rg_args + ["-e", query, corpus], None),
        "grep -rI " + " ".join(grep_args): (["grep", "-rI"] + grep_args + ["-e", query, corpus], c_env),
    }
    names = list(sides)
    for name in names:  # one unmeasured run each
        run(*sides[name])
    times = {n: [] for n in names}
    hits = {}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        if r % 2:
            order.reverse()
        for name in order:
            times[name].append(run(*sides[name]))
            if name == "vexil":
                hits[name] = open(out_file).read().split()[1]
            else:
                hits[name] = f"lines={output_lines()}"
    load = os.getloadavg()
    print(f"{label}  (load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {rounds} rounds)")
    ours = times["vexil"]
    for name in names:
        med = spread(times[name])[0]
        line = f"    {name:<28} {med * 1000:8.1f} ms  {hits[name]}"
        if name != "vexil":
            m, lo, hi = spread([a / b for a, b in zip(ours, times[name])])
            line += f"  vexil/peer {m:.2f} [{lo:.2f}-{hi:.2f}]"
        print(line)


name = "/usr/include" if corpus.rstrip("/") == "/usr/include" else "generated"
files = sum(len(f) for _, _, f in os.walk(corpus))
print(f"== {name} ({files} files)")
compare(f"[{name}] literal 'memcpy'", "memcpy", '"caseSensitive":true,' + MAX, ["-F"], ["-F"])
compare(f"[{name}] case-insensitive literal 'memcpy'", "memcpy", MAX, ["-i", "-F"], ["-i", "-F"])
compare(f"[{name}] regex '\\w+_buffer\\b' (-i)", r"\w+_buffer\b", '"regex":true,' + MAX,
        ["-i"], ["-i", "-E"])
compare(f"[{name}] regex 'mem(cpy|set)\\(' (-i)", r"mem(cpy|set)\(", '"regex":true,' + MAX,
        ["-i"], ["-i", "-E"])
compare(f"[{name}] regex without a literal '[A-Z]{{4}}_[0-9]+'", r"[A-Z]{4}_[0-9]+",
        '"regex":true,"caseSensitive":true,' + MAX, [], ["-E"])
os.remove(out_file)
