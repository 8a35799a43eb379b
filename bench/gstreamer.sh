#!/usr/bin/env bash
# The GStreamer elements' cost per frame inside GStreamer: each element in a
# gst-launch-1.0 pipeline of 1080p I420 frames (videotestsrc, fakesink
# sync=false) against the same pipeline with identity in its place (a
# transition: both sources, one through identity), the median of RUNS runs
# of FRAMES frames; beside it the operator's own render time from opbench
# (a 1080p frame, the median of its repetitions; a transition's mean over a
# quarter, half and three quarters of its run). Both the wall-clock time
# and the processor time (user + system of every thread) per frame above
# identity's: a transition's sources run on threads of their own, so its
# wall-clock time hides work that overlaps theirs, and on a loaded machine
# the processor time is the steadier figure. The last column is the
# processor time beyond the render: what the element adds around it (the
# conversions between I420 and the operator's layout, the pictures lent to
# the plug-in, GStreamer's buffers). Prints one table.
#
#   bench/gstreamer.sh [build-folder]      (default: build)
#   RUNS=5 FRAMES=200 OPS="Tint Wave" bench/gstreamer.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${RUNS:-3}
frames=${FRAMES:-200}
ops=(${OPS:-Tint Border Solarize Masonry Twinkle Smear Squeeze Twofold Cascade Furl Seesaw Gyrate Wave Sever})
[ -f "$build/gstreamer/libgstoperators.so" ] || { echo "gstreamer.sh: no plug-in in $build/gstreamer" >&2; exit 1; }
[ -x "$build/bin/opbench" ] || { echo "gstreamer.sh: $build/bin/opbench not found" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/gstbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH="$build/gstreamer" GST_REGISTRY="$work/registry.bin"

caps="video/x-raw,format=I420,width=1920,height=1080,framerate=25/1"
src() { echo "videotestsrc num-buffers=$frames pattern=$1 ! $caps"; }
transitions=" Squeeze Twofold Cascade Furl Seesaw Gyrate Wave Sever "

# Wall-clock and processor seconds (user + system, every thread) of one
# run of a pipeline: the medians of $runs runs.
timed() {
  local walls=() cpus=() TIMEFORMAT="%R %U %S" line
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    line=$({ time gst-launch-1.0 -q $1 >/dev/null 2>&1; } 2>&1)
    read -r wall user sys <<<"$line"
    walls+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc -l)")
  done
  echo "$(printf '%s\n' "${walls[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")" \
       "$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")"
}

# The operator's render of a 1080p frame in ms, from opbench.
render_ms() {
  "$build/bin/opbench" --benchmark_filter="^$1/1920x1080/pos" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"/ { sum += $3; n++ } END { if (n) printf "%.3f", sum / n }'
}

echo "1080p I420, $frames frames a run, median of $runs runs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Element | render ms (opbench) | wall ms/frame over identity | processor ms/frame over identity | processor ms beyond the render |"
echo "|---|---:|---:|---:|---:|"
for op in "${ops[@]}"; do
  element="op$(echo "$op" | tr '[:upper:]' '[:lower:]')"
  if [[ "$transitions" == *" $op "* ]]; then
    with="$element name=m progress=0.5 ! fakesink sync=false $(src snow) ! m.sink_0 $(src ball) ! m.sink_1"
    without="$(src snow) ! identity ! fakesink sync=false $(src ball) ! fakesink sync=false"
  else
    with="$(src snow) ! $element ! fakesink sync=false"
    without="$(src snow) ! identity ! fakesink sync=false"
  fi
  read -r wall_with cpu_with <<<"$(timed "$with")"
  read -r wall_without cpu_without <<<"$(timed "$without")"
  wall=$(echo "($wall_with - $wall_without) * 1000 / $frames" | bc -l)
  cpu=$(echo "($cpu_with - $cpu_without) * 1000 / $frames" | bc -l)
  render=$(render_ms "$op")
  printf '| %s | %.2f | %.2f | %.2f | %.2f |\n' "$element" "$render" "$wall" "$cpu" "$(echo "$cpu - $render" | bc -l)"
done
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
