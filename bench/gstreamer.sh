#!/usr/bin/env bash
# The GStreamer elements' cost per frame inside GStreamer, against the goal
# of at most the operator's render time plus 1 ms: each element in a
# gst-launch-1.0 pipeline of 1080p I420 frames (videotestsrc, fakesink
# sync=false) against the same pipeline with identity in its place (a
# transition: both sources, one through identity, at progress 0.5), runs
# of the two taken in turn, the median of RUNS each. The sources are
# videotestsrc patterns it draws once and copies (colors, and gradient for a
# transition's second input), so that their cost, the same on both sides,
# adds little noise.
#
# Columns: the operator's own render of a 1080p frame from opbench, its
# processor time (the median of its repetitions, at half its run for a
# transition); the wall-clock and the processor time (user + system of
# every thread) per frame above identity's; the processor time beyond the
# render, which the goal holds to 1 ms. A transition's sources run on
# threads of their own, so its wall-clock time hides work that overlaps
# theirs; on a loaded machine the processor time is the steadier figure.
#
# PROFILE=1 (needs perf) adds a second table: where each element's
# processor time per frame goes, from one sampled run of each pipeline (the
# element's less identity's): the operator's plug-in, the conversions to
# and from its layout, the host libraries (the pictures lent to the
# plug-in, the black fill of new ones), the kernel (page faults, thread
# wake-ups), and the rest (GStreamer, the C library's copies and fills).
#
#   bench/gstreamer.sh [build-folder]      (default: build)
#   RUNS=5 FRAMES=200 OPS="Tint Wave" PROFILE=1 bench/gstreamer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${RUNS:-5}
frames=${FRAMES:-200}
ops=(${OPS:-Tint Border Solarize Masonry Twinkle Smear Squeeze Twofold Cascade Furl Seesaw Gyrate Wave Sever})
[ -f "$build/gstreamer/libgstoperators.so" ] || { echo "gstreamer.sh: no plug-in in $build/gstreamer" >&2; exit 1; }
[ -x "$build/bin/opbench" ] || { echo "gstreamer.sh: $build/bin/opbench not found" >&2; exit 1; }
if [ "${PROFILE:-0}" != 0 ] && ! command -v perf >/dev/null; then
  echo "gstreamer.sh: PROFILE=1 needs perf" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/gstbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$build/gstreamer" GST_REGISTRY="$work/registry.bin"
# The registry is made once, outside the timed runs.
gst-inspect-1.0 optint >/dev/null

caps="video/x-raw,format=I420,width=1920,height=1080,framerate=25/1"
src() { echo "videotestsrc num-buffers=$frames pattern=$1 ! $caps"; }
transitions=" Squeeze Twofold Cascade Furl Seesaw Gyrate Wave Sever "

median() { sort -g | sed -n "$(((runs + 1) / 2))p"; }

# Wall-clock and processor seconds (user + system, every thread) of one run.
run_once() {
  local TIMEFORMAT="%R %U %S" line wall user sys
  # shellcheck disable=SC2086
  line=$({ time gst-launch-1.0 -q $1 >/dev/null 2>"$work/stderr"; } 2>&1) ||
    { echo "gstreamer.sh: this pipeline failed: $1" >&2; cat "$work/stderr" >&2; exit 1; }
  read -r wall user sys <<<"$line"
  echo "$wall $(echo "$user + $sys" | bc -l)"
}

# The medians of $runs runs of each pipeline, taken in turn (A B A B ...):
# wall and processor seconds of the first, then of the second.
timed_pair() {
  local a b
  : >"$work/a"
  : >"$work/b"
  for _ in $(seq "$runs"); do
    a=$(run_once "$1")
    b=$(run_once "$2")
    echo "$a" >>"$work/a"
    echo "$b" >>"$work/b"
  done
  echo "$(cut -d' ' -f1 "$work/a" | median) $(cut -d' ' -f2 "$work/a" | median)" \
       "$(cut -d' ' -f1 "$work/b" | median) $(cut -d' ' -f2 "$work/b" | median)"
}

# The operator's render of a 1080p frame at half its run, processor ms.
render_ms() {
  "$build/bin/opbench" --benchmark_filter="^$1/1920x1080/pos2of4" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { printf "%.3f", $11; found = 1 } END { if (!found) exit 1 }'
}

# ms per frame of one sampled run of a pipeline, by where the time goes:
# operator conversions host kernel rest.
profile() {
  perf record -q -F 2000 -o "$work/perf.data" gst-launch-1.0 -q $1 >/dev/null 2>&1
  perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio 2>/dev/null |
    awk -v frames="$frames" '
      /Event count/ { total = $NF }
      /^ +[0-9.]+%/ {
        share = $1; sub("%", "", share); dso = $2; sym = $0; sub(/.*\] /, "", sym)
        part = "rest"
        if (dso ~ /^memfd:|^\/tmp\/|\/ops\/[A-Za-z]+\.so$/) part = "operator"
        else if (dso ~ /libgstoperators/ && sym ~ /opkit::/) part = "conversions"
        else if (dso ~ /libhost/) part = "host"
        else if (dso ~ /kernel/) part = "kernel"
        ms[part] += share
      }
      END {
        n = split("operator conversions host kernel rest", parts, " ")
        for (i = 1; i <= n; i++) printf "%s ", ms[parts[i]] / 100 * total / 1e6 / frames
        printf "\n"
      }'
}

echo "1080p I420, $frames frames a run, median of $runs runs of each pipeline taken in turn; load before:" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Element | render ms (opbench, processor) | wall ms/frame over identity |" \
  "processor ms/frame over identity | processor ms beyond the render | render + 1 ms met |"
echo "|---|---:|---:|---:|---:|---|"
declare -A pipelines baselines
for op in "${ops[@]}"; do
  element="op$(echo "$op" | tr '[:upper:]' '[:lower:]')"
  if [[ "$transitions" == *" $op "* ]]; then
    with="$element name=m progress=0.5 ! fakesink sync=false $(src colors) ! m.sink_0 $(src gradient) ! m.sink_1"
    without="$(src colors) ! identity ! fakesink sync=false $(src gradient) ! fakesink sync=false"
  else
    with="$(src colors) ! $element ! fakesink sync=false"
    without="$(src colors) ! identity ! fakesink sync=false"
  fi
  pipelines[$op]=$with
  baselines[$op]=$without
  read -r wall_with cpu_with wall_without cpu_without <<<"$(timed_pair "$with" "$without")"
  wall=$(echo "($wall_with - $wall_without) * 1000 / $frames" | bc -l)
  cpu=$(echo "($cpu_with - $cpu_without) * 1000 / $frames" | bc -l)
  render=$(render_ms "$op") || { echo "gstreamer.sh: opbench has no 1080p render of $op" >&2; exit 1; }
  beyond=$(echo "$cpu - $render" | bc -l)
  met=$(echo "$beyond <= 1" | bc -l)
  printf '| %s | %.2f | %.2f | %.2f | %.2f | %s |\n' "$element" "$render" "$wall" "$cpu" "$beyond" \
    "$([ "$met" = 1 ] && echo yes || echo no)"
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PROFILE:-0}" != 0 ]; then
  echo
  echo "Where the processor time per frame goes (ms, one sampled run each, the element's pipeline less identity's)"
  echo
  echo "| Element | operator | conversions | host libraries | kernel | rest |"
  echo "|---|---:|---:|---:|---:|---:|"
  for op in "${ops[@]}"; do
    element="op$(echo "$op" | tr '[:upper:]' '[:lower:]')"
    read -r -a with <<<"$(profile "${pipelines[$op]}")"
    read -r -a without <<<"$(profile "${baselines[$op]}")"
    printf '| %s |' "$element"
    for i in 0 1 2 3 4; do printf ' %.2f |' "$(echo "${with[$i]} - ${without[$i]}" | bc -l)"; done
    printf '\n'
  done
fi
