#!/usr/bin/env python3
"""Pairs "ours/<case>" with "ref/<case>" in Google Benchmark JSON output and
prints both figures and their cost ratio. Any other prefix ("sqlcipher/<case>",
from a separate program) is printed as a further reference for that case."""
import json
import re
import sys


def figure(b):
    # Throughput when the case reports it, else CPU time per iteration; a
    # case that times itself (manual time: another process's work, say)
    # reports its own time as the real time.
    if "bytes_per_second" in b:
        return b["bytes_per_second"] / 1e6, "MB/s", True
    if b["name"].endswith("/manual_time"):
        return b["real_time"], b.get("time_unit", "ns"), False
    return b["cpu_time"], b.get("time_unit", "ns"), False


def cost_ratio(ours, other):
    # > 1 always means "ours costs more", whichever way the figure reads.
    o, _, higher_better = figure(ours)
    r, _, _ = figure(other)
    return (r / o) if higher_better else (o / r)


def main(paths):
    cases = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            side, _, case = b["name"].partition("/")
            # Google Benchmark appends the settings it was given
            # ("/iterations:2", "/manual_time"); the case is the same.
            case = re.sub(r"(/(iterations|repeats|min_time):[^/]*|/manual_time|/real_time|/process_time)+$", "", case)
            if case:
                cases.setdefault(case, {})[side] = b
    rows = []
    for case, sides in cases.items():
        if "ours" not in sides:
            continue
        o, unit, _ = figure(sides["ours"])
        if "ref" in sides:
            r, _, _ = figure(sides["ref"])
            rows.append((case, f"{o:.2f} {unit}", f"{r:.2f} {unit}", f"{cost_ratio(sides['ours'], sides['ref']):.2f}"))
        else:
            rows.append((case, f"{o:.2f} {unit}", "unpaired", ""))
        for side, b in sorted(sides.items()):
            if side in ("ours", "ref"):
                continue
            x, xunit, _ = figure(b)
            rows.append((f"  vs {side}", "", f"{x:.2f} {xunit}", f"{cost_ratio(sides['ours'], b):.2f}"))
    width = max([len(r[0]) for r in rows] + [4])
    print(f"{'case':<{width}}  {'ours':>16}  {'reference':>16}  {'cost ratio':>10}")
    for case, o, r, ratio in rows:
        print(f"{case:<{width}}  {o:>16}  {r:>16}  {ratio:>10}")
    print("cost ratio = our time / reference time (or reference MB/s / our MB/s); 1.00 is parity")


if __name__ == "__main__":
    main(sys.argv[1:])
