#!/usr/bin/env python3
"""Pairs "ours/<case>" with "ref/<case>" in Google Benchmark JSON output and
prints both figures and ours/ref (below 1.0: we are faster or smaller)."""
import json
import sys


def figure(b):
    # Throughput when the case reports it, else CPU time per iteration.
    if "bytes_per_second" in b:
        return b["bytes_per_second"] / 1e6, "MB/s", True
    return b["cpu_time"], b.get("time_unit", "ns"), False


def main(paths):
    rows = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        cases = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type") == "aggregate":
                continue
            side, _, case = b["name"].partition("/")
            if side in ("ours", "ref") and case:
                cases.setdefault(case, {})[side] = b
        for case, sides in cases.items():
            if "ours" not in sides or "ref" not in sides:
                rows.append((case, "unpaired", "", ""))
                continue
            o, unit, higher_better = figure(sides["ours"])
            r, _, _ = figure(sides["ref"])
            # ratio > 1 always means "ours is slower" so the column reads one way
            ratio = (r / o) if higher_better else (o / r)
            rows.append((case, f"{o:.2f} {unit}", f"{r:.2f} {unit}", f"{ratio:.2f}"))
    width = max([len(r[0]) for r in rows] + [4])
    print(f"{'case':<{width}}  {'ours':>16}  {'reference':>16}  {'cost ratio':>10}")
    for case, o, r, ratio in rows:
        print(f"{case:<{width}}  {o:>16}  {r:>16}  {ratio:>10}")
    print("cost ratio = our time / reference time (or reference MB/s / our MB/s); 1.00 is parity")


if __name__ == "__main__":
    main(sys.argv[1:])
