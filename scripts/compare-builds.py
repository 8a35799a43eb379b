#!/usr/bin/env python3
"""Renders the same random cases with two builds' plug-ins and compares the
bytes: the check to run before landing any change to render code.

    scripts/compare-builds.py OLD_OPS NEW_OPS [--ops Border,Tint] [--cases N]
                              [--seed S] [--ophost PATH] [--jobs N]

OLD_OPS and NEW_OPS are two ops folders (build-old/ops, build/ops). Each case
is one ophost run on random pixels: a picture 1..160 pixels a side (a few
cases large: up to 8K), a random area (and source 1's area elsewhere), random
values of every parameter, the reduced-scale flag and scale, and either a
run of 1..6 frames or one render at a random position of a random length.
Both builds render the case through the same ophost into raw packed frames;
any difference is printed with the command that shows it, and the exit
status is 1.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

LARGE = [(1920, 1080), (3840, 2160), (7680, 4320), (1283, 719), (720, 576)]


def parameters(ophost, ops, name):
    """[(name, low, high)] from `ophost info`."""
    text = subprocess.run([ophost, "info", name, "--ops", ops], check=True, capture_output=True, text=True).stdout
    kind = "transition" if "kind    transition" in text else "filter"
    params = []
    for line in text.splitlines():
        m = re.match(r"\s+\d+\s+(\S+)\s+range (-?\d+)\.\.(-?\d+)", line)
        if m:
            params.append((m.group(1), int(m.group(2)), int(m.group(3))))
            continue
        m = re.match(r"\s+\d+\s+(\S+)\s+one of (.*), default", line)
        if m:
            indices = [int(i) for i in re.findall(r"\((\d+)\)", m.group(2))]
            params.append((m.group(1), 0, max(indices)))
    return kind, params


def area(rng, width, height):
    if rng.random() < 0.3:
        return 0, 0, width, height
    w = rng.randint(1, width)
    h = rng.randint(1, height)
    return rng.randint(0, width - w), rng.randint(0, height - h), w, h


def make_case(rng, index, name, kind, params, work):
    if rng.random() < 0.04:
        width, height = rng.choice(LARGE)
    else:
        width, height = rng.randint(1, 160), rng.randint(1, 160)
    big = width * height > 1_000_000
    frames = 1 if big else rng.randint(1, 6)
    args = ["render", name, "--size", f"{width}x{height}"]
    sources = 2 if kind == "transition" else 1
    inputs = []
    for s in range(sources):
        path = os.path.join(work, f"in{index}_{s}.packed")
        inputs.append((path, width * height * 4 * frames, rng.getrandbits(64)))
        args += [f"--in{s}", path]
    x, y, w, h = area(rng, width, height)
    args += ["--area", f"{x},{y},{w},{h}"]
    if sources == 2 and rng.random() < 0.5:
        args += ["--area1", f"{rng.randint(0, width - w)},{rng.randint(0, height - h)},{w},{h}"]
    for pname, low, high in params:
        if rng.random() < 0.9:
            args += ["--set", f"{pname}={rng.randint(low, high)}"]
    if rng.random() < 0.25:
        args.append("--reduced")
    if rng.random() < 0.25:
        args += ["--scale", f"{rng.randint(1, 4)}/{rng.randint(1, 4)}"]
    if frames > 1 or rng.random() < 0.3:
        args += ["--frames", str(frames)]
    else:
        length = rng.choice([1, 2, 3, 10, 99, 1000, rng.randint(1, 100000)])
        args += ["--position", str(rng.randint(0, length)), "--length", str(length)]
    return args, inputs


def run(ophost, ops, args, out):
    done = subprocess.run([ophost] + args + ["--ops", ops, "-o", out], capture_output=True)
    digest = hashlib.sha256(open(out, "rb").read()).hexdigest() if done.returncode == 0 else ""
    if os.path.exists(out):
        os.remove(out)
    return done.returncode, digest, done.stderr.decode(errors="replace").strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old_ops")
    parser.add_argument("new_ops")
    parser.add_argument("--ops", default="", help="operators, comma-separated (default: every plug-in)")
    parser.add_argument("--cases", type=int, default=300, help="cases for each operator")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--ophost", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin", "ophost"))
    parser.add_argument("--jobs", type=int, default=4)
    a = parser.parse_args()
    if a.ops:
        names = a.ops.split(",")
    else:
        listing = subprocess.run([a.ophost, "list", "--ops", a.new_ops], check=True, capture_output=True, text=True)
        names = [line.split()[0] for line in listing.stdout.splitlines() if line.strip()]
    rng = random.Random(a.seed)
    failures = 0
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for name in names:
            kind, params = parameters(a.ophost, a.new_ops, name)

            def one(i, args, inputs):
                for path, size, seed in inputs:
                    with open(path, "wb") as f:
                        f.write(random.Random(seed).randbytes(size))
                old = run(a.ophost, a.old_ops, args, os.path.join(work, f"old{i}.packed"))
                new = run(a.ophost, a.new_ops, args, os.path.join(work, f"new{i}.packed"))
                for path, _, _ in inputs:
                    os.remove(path)
                return args, old, new

            cases = [(i, *make_case(rng, i, name, kind, params, work)) for i in range(a.cases)]
            rendered = errors = 0
            for args, old, new in pool.map(lambda c: one(*c), cases):
                if old[0] != new[0] or old[1] != new[1]:
                    failures += 1
                    print(f"DIFFERENT {name}: ophost {' '.join(args)}\n  old: {old}\n  new: {new}", file=sys.stderr)
                elif old[0] == 0:
                    rendered += 1
                else:
                    errors += 1
            print(f"{name}: {rendered} cases the same, {errors} refused alike, {a.cases - rendered - errors} different")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
