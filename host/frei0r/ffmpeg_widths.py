#!/usr/bin/env python3
# How far FFmpeg's frei0r filter is from ophost at widths that are not a
# multiple of 16, per filter, with and without the pad-and-crop workaround:
# the share of pixels that differ from ophost's render of the same picture.
# Usage: host/frei0r/ffmpeg_widths.py [BUILD] [WIDTHxHEIGHT...]
import os
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sizes = sys.argv[2:] or ["854x480", "1366x768"]
# Each filter at its defaults, then values off them (Border lit from the
# right at intensity 30, width 50, cosine; Masonry 7 by 3; Twinkle at
# threshold 50; Smear along a column, angle 0, down), as (label, operator,
# ophost's --set values, FFmpeg's doubles).
filters = [(name, name, [], "") for name in ("Tint", "Border", "Solarize", "Masonry", "Twinkle", "Smear")]
filters += [
    ("Border right 30/50/cosine", "Border",
     ["--set", "direction=right", "--set", "intensity=30", "--set", "width=50", "--set", "profile=cosine"],
     ":filter_params={}|{}|{}|{}".format(2 / 7, 30 / 100, 49 / 99, 1 / 3)),
    ("Masonry 7x3", "Masonry", ["--set", "tilesAcross=7", "--set", "tilesDown=3"],
     ":filter_params={}|{}".format(5 / 8, 1 / 8)),
    ("Twinkle threshold 50", "Twinkle", ["--set", "brightnessThreshold=50"], ":filter_params={}".format(49 / 99)),
    ("Smear down", "Smear", ["--set", "smearAngle=0"], ":filter_params=0"),
]
ophost = os.path.join(build, "bin", "ophost")
env = dict(os.environ, FREI0R_PATH=os.path.abspath(os.path.join(build, "frei0r")))


def rgba(png):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                          check=True, capture_output=True).stdout


def wrong(a, b):
    pixels = len(a) // 4
    return sum(a[i * 4:i * 4 + 4] != b[i * 4:i * 4 + 4] for i in range(pixels)) / pixels


with tempfile.TemporaryDirectory() as scratch:
    print("| Filter | Picture | Size | pixels it changes | wrong pixels | wrong with pad and crop |")
    print("|---|---|---|---:|---:|---:|")
    # FFmpeg's test pictures as stand-ins for footage: testsrc2's flat
    # blocks, the fine detail of mandelbrot, and smptehdbars' bright bars
    # (where Twinkle finds pixels to make glint).
    for picture, size in [(p, s) for s in sizes for p in ("testsrc2", "mandelbrot", "smptehdbars")]:
        width = int(size.split("x")[0])
        source = os.path.join(scratch, "in.png")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture + "=size={}".format(size),
                        "-frames:v", "1", "-pix_fmt", "rgba", source], check=True)
        for label, name, sets, params in filters:
            want = os.path.join(scratch, "want.png")
            subprocess.run([ophost, "render", name, "--in0", source, "-o", want] + sets, check=True)
            results = [wrong(rgba(want), rgba(source))]
            for chain in ["frei0r=filter_name=ops_{}{}", "pad=ceil(iw/16)*16:ih,frei0r=filter_name=ops_{}{},crop={}:ih:0:0"]:
                got = os.path.join(scratch, "got.png")
                subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-vf",
                                chain.format(name.lower(), params, width), "-frames:v", "1", got], check=True, env=env)
                results.append(wrong(rgba(got), rgba(want)))
            print("| {} | {} | {} | {:.1%} | {:.1%} | {:.1%} |".format(label, picture, size, *results))
