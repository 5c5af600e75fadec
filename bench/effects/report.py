#!/usr/bin/env python3
"""Table of the compositing benchmarks: median pixels per second of every
routine and instruction set, and the ratio to a memcpy of the routine's
destination bytes (Bgrx32 or Grey8 frame, or the 320 x 512 canvas).

    bench_effects --benchmark_repetitions=3 --benchmark_out=effects.json \
        --benchmark_out_format=json
    report.py effects.json
"""
import json
import sys

GREY = ("copy_grey", "grey_sub", "grey_add", "blur_grey", "mosaic_grey")


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {}
    for run in runs:
        if run.get("aggregate_name") == "median":
            medians[run["run_name"]] = run["items_per_second"]
        elif "aggregate_name" not in run and run.get("run_type") == "iteration":
            medians.setdefault(run["name"], run.get("items_per_second", 0))
    memcpy = {k: v for k, v in medians.items() if k.startswith("memcpy/")}
    print(f"{'benchmark':34} {'Mpix/s':>9} {'x memcpy':>9}")
    for name, rate in medians.items():
        if name.startswith("memcpy/"):
            print(f"{name:34} {rate / 1e6:9.0f}")
            continue
        if "320x512" in name:
            base = memcpy["memcpy/Bgrx32_320x512"]
        elif name.startswith(GREY):
            base = memcpy["memcpy/Grey8_320x240"]
        else:
            base = memcpy["memcpy/Bgrx32_320x240"]
        print(f"{name:34} {rate / 1e6:9.0f} {rate / base:9.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
