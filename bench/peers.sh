#!/usr/bin/env bash
# Our operators against their nearest FFmpeg filters, in one run, on the same
# sizes, single-threaded. Prints one table: operator, size, our time a frame,
# FFmpeg's time a frame, the ratio (ours / FFmpeg's, below 1 is faster) and
# our time over one memcpy of the frame's bytes (from opbench, same process).
#
#   bench/peers.sh [build-folder]      (default: build; needs bin/opbench)
#
# FFmpeg works on yuv444p (3 bytes a pixel), we on packed 4-byte pixels.
# FFmpeg's time is the median of its `bench` filter's per-frame times, with
# bench=start after the input has been made (one generated frame, looped)
# and bench=stop right after the filter, so input generation is excluded.
# Ours is opbench's median of 5 repetitions; a transition's time is the mean
# over a quarter, half and three quarters of its run, its memcpy ratio the
# worst of the three. FFmpeg's transitions are timed over every frame of
# their run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
opbench=$build/bin/opbench
[ -x "$opbench" ] || { echo "peers.sh: $opbench not found (build it first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "peers.sh: ffmpeg not found (apt-get install ffmpeg)" >&2; exit 1; }

sizes=(720x576 1920x1080)
frames=50      # frames a filter is timed over; a transition's run is as long
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# operator|FFmpeg counterpart (a filter, or xfade:<transition>)
peers=(
  "Tint|hue=h=90"
  "Border|lutyuv=y=negval"
  "Solarize|lutyuv=y=negval"
  "Masonry|lutyuv=y=negval"
  "Twinkle|lutyuv=y=negval"
  "Smear|dblur=angle=45:radius=5"
  "Squeeze|xfade:squeezeh"
  "Squeeze|xfade:squeezev"
  "Twofold|xfade:horzclose"
  "Twofold|xfade:vertopen"
  "Cascade|xfade:hlslice"
  "Furl|xfade:hlslice"
  "Seesaw|xfade:slideup"
  "Gyrate|xfade:hlslice"
  "Wave|xfade:hlslice"
  "Sever|xfade:vertopen"
)

ffopts=(-hide_banner -nostats -threads 1 -filter_threads 1 -filter_complex_threads 1)

# A looped still in yuv444p: made once, so the loop hands out the same frame.
source_graph() { # size salt
  local pattern=testsrc2
  [ "$2" = 1 ] && pattern=rgbtestsrc
  echo "$pattern=s=$1:r=25:d=0.04,format=yuv444p,loop=loop=$((frames - 1)):size=1,setpts=N/25/TB"
}

# The median of the bench filter's per-frame times, in milliseconds.
median_ms() {
  grep -o 't:[0-9.]*' | cut -d: -f2 | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan"; exit } m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m * 1000 }'
}

ffmpeg_ms() { # size counterpart
  local size=$1 peer=$2 graph
  if [[ $peer == xfade:* ]]; then
    graph="$(source_graph "$size" 0),bench=start[a];$(source_graph "$size" 1),bench=start[b];"
    graph+="[a][b]xfade=transition=${peer#xfade:}:duration=$(awk "BEGIN{print $frames/25}"):offset=0,bench=stop"
  else
    graph="$(source_graph "$size" 0),bench=start,$peer,bench=stop"
  fi
  # Only the frames of the run: xfade passes later frames through untouched.
  ffmpeg "${ffopts[@]}" -filter_complex "$graph" -frames:v "$frames" -f null - 2>&1 |
    grep '\[bench' | head -n "$frames" | median_ms
}

echo "opbench: 5 repetitions at each size ..." >&2
"$opbench" --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null | grep '_median"' >"$work/ours.csv"

# Our mean time and worst memcpy ratio over an operator's positions at a size.
ours() { # operator size -> "ms ratio"
  awk -F, -v name="\"$1/$2/" '
    index($1, name) == 1 { n++; t += $3; if ($NF > worst) worst = $NF }
    END { if (n) printf "%.3f %.1f\n", t / n, worst; else print "nan nan" }' "$work/ours.csv"
}

echo "FFmpeg counterparts ..." >&2
printf '| %-8s | %-9s | %-28s | %9s | %11s | %6s | %8s |\n' \
  Operator Size "FFmpeg counterpart" "ours ms" "FFmpeg ms" ratio xMemcpy
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ---------- ----------- ------------------------------ \
  ----------: -------------: -------: ---------:
for size in "${sizes[@]}"; do
  for entry in "${peers[@]}"; do
    op=${entry%%|*} peer=${entry#*|}
    read -r ms memcpy_ratio < <(ours "$op" "$size")
    [ "$ms" = nan ] && continue
    ff=$(ffmpeg_ms "$size" "$peer")
    ratio=$(awk -v a="$ms" -v b="$ff" 'BEGIN { printf (b > 0 ? "%.2f" : "nan"), a / b }')
    printf '| %-8s | %-9s | %-28s | %9s | %11s | %6s | %8s |\n' \
      "$op" "$size" "${peer/xfade:/xfade }" "$ms" "$ff" "$ratio" "$memcpy_ratio"
  done
done
