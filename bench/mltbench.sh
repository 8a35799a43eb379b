#!/usr/bin/env bash
# The MLT module's overhead per 1080p frame: melt with one of our filters
# against melt with no filter, the same input (a 4:2:2 YUV4MPEG2 clip of
# FFmpeg's testsrc2) and the same consumer (null, one render thread:
# real_time=-1), beside the operator's own render time from opbench. The
# overhead is (with - without) / frames minus nothing else: it holds the
# render, the conversions between MLT's yuv422 and the operators' layout,
# the parameter reads and taking an instance. The goal is at most 1.5 x the
# render plus 1 ms.
#
#     bench/mltbench.sh [build]        RUNS=3 FRAMES=60 OPS="Tint Border ..."
#
# Each melt time is the median of RUNS runs; prints a Markdown table and
# the load average before and after.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-3}
frames=${FRAMES:-60}
ops=${OPS:-"Tint Border Solarize Masonry Twinkle Smear"}
export MLT_REPOSITORY=$PWD/$build/mlt MLT_DATA=$PWD/$build/mlt-data
for program in melt ffmpeg "$build/bin/opbench"; do
  command -v "$program" >/dev/null || { echo "mltbench: $program is missing" >&2; exit 1; }
done
[ -e "$MLT_REPOSITORY/libmltops.so" ] || { echo "mltbench: $MLT_REPOSITORY/libmltops.so is not built" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
clip=$scratch/clip.y4m
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" -pix_fmt yuv422p "$clip"

# Seconds of one melt run.
seconds() {
  local start end
  start=$(date +%s.%N)
  melt -silent -profile atsc_1080p_25 "$clip" "$@" -consumer null real_time=-1 terminate_on_pause=1 2>/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

melt_ms() {
  for _ in $(seq "$runs"); do seconds "$@"; done | median | awk -v n="$frames" '{ printf "%.2f", $1 * 1000 / n }'
}

render_ms() {
  "$build/bin/opbench" --benchmark_filter="^$1/1920x1080/pos2of4/" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "%.2f", $3 }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Operator | render ms | melt without ms/frame | melt with ms/frame | overhead ms | goal ms | met |"
echo "|---|---:|---:|---:|---:|---:|---|"
for op in $ops; do
  lower=$(echo "$op" | tr 'A-Z' 'a-z')
  render=$(render_ms "$op")
  without=$(melt_ms)
  with=$(melt_ms -filter "ops.$lower")
  awk -v op="$op" -v r="$render" -v a="$without" -v b="$with" 'BEGIN {
    o = b - a; g = 1.5 * r + 1
    printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s |\n", op, r, a, b, o, g, (o <= g ? "yes" : "no") }'
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
