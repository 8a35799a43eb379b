#!/usr/bin/env bash
# Our operators against their nearest FFmpeg filters, in one run, on the same
# sizes, single-threaded. Prints one table: operator, size, our time a frame,
# FFmpeg's time a frame, the ratio (ours / FFmpeg's, below 1 is faster) and
# our time over one memcpy of the frame's bytes (from opbench, same process).
#
#   bench/peers.sh [build-folder]      (default: build; needs bin/opbench)
#   ROUNDS=3 SIZES="1920x1080" OPS="Tint Solarize" bench/peers.sh
#
# FFmpeg works on yuv444p (3 bytes a pixel), we on packed 4-byte pixels.
# FFmpeg's time is the median of its `bench` filter's per-frame times, with
# bench=start after the input has been made (one generated frame, looped)
# and bench=stop right after the filter, so input generation is excluded.
# Ours is opbench's mean time a render over 0.2 s of renders; a transition's
# time is the mean over a quarter, half and three quarters of its run, its
# memcpy ratio the worst of the three. FFmpeg's transitions are timed over
# every frame of their run. Each row runs its two sides in turn, ours then
# FFmpeg's, ROUNDS rounds (default 5), so that load from other work falls on
# both alike, and shows the median of each side; load is the 1-minute load
# average when the row was done.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
opbench=$build/bin/opbench
[ -x "$opbench" ] || { echo "peers.sh: $opbench not found (build it first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "peers.sh: ffmpeg not found (apt-get install ffmpeg)" >&2; exit 1; }

sizes=(${SIZES:-720x576 1920x1080})
only=${OPS:-}
frames=50      # frames a filter is timed over; a transition's run is as long
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# operator|kind|FFmpeg counterpart (a filter graph, or xfade:<transition>).
# "nearest" is the nearest single filter; "chain" the fairest chain of
# filters doing comparable work, where the nearest filter does far less.
# (A chain's result must be the frame that entered it, as overlay's main
# input is: the bench filters time a frame by its metadata, which a filter
# making new frames, hstack for one, drops.)
# An operator written operator@picture is ours on opbench's other picture
# (Tint@footage: Tint on the footage-like picture).
peers=(
  "Tint|nearest|hue=h=90"
  "Tint@footage|nearest|hue=h=90"
  "Border|nearest|lutyuv=y=negval"
  "Border|chain|drawbox=t=24:c=white@0.3,drawbox=x=24:y=24:w=iw-48:h=ih-48:t=24:c=black@0.3"
  "Solarize|nearest|lutyuv=y=negval"
  "Solarize|chain|format=rgb24,lutrgb=r='256-abs(2*val-255)':g='256-abs(2*val-255)':b='256-abs(2*val-255)',format=yuv444p"
  "Masonry|nearest|lutyuv=y=negval"
  "Masonry|chain|split[ma][mb];[mb]scale=iw/2:ih/2:flags=area,split=4[m1][m2][m3][m4];[ma][m1]overlay=0:0[o1];[o1][m2]overlay=W/2:0[o2];[o2][m3]overlay=0:H/2[o3];[o3][m4]overlay=W/2:H/2"
  "Twinkle|nearest|lutyuv=y=negval"
  "Twinkle|chain|split[ta][tb];[tb]lutyuv=y='if(gte(val,229),val,0)':u=128:v=128,boxblur=7:1[tg];[ta][tg]blend=all_mode=addition"
  "Smear|nearest|dblur=angle=45:radius=5"
  "Smear|chain|convolution=0m='0 0 0 2 3 0 0 0 0':1m='0 0 0 2 3 0 0 0 0':2m='0 0 0 2 3 0 0 0 0':0rdiv=0.2:1rdiv=0.2:2rdiv=0.2"
  "Squeeze|nearest|xfade:squeezeh"
  "Squeeze|nearest|xfade:squeezev"
  "Twofold|nearest|xfade:horzclose"
  "Twofold|nearest|xfade:vertopen"
  "Cascade|nearest|xfade:hlslice"
  "Furl|nearest|xfade:hlslice"
  "Seesaw|nearest|xfade:slideup"
  "Seesaw|chain|crop=iw:ih*0.7:0:ih*0.3,pad=iw:ih/0.7:0:0:black"
  "Gyrate|nearest|xfade:hlslice"
  "Wave|nearest|xfade:hlslice"
  "Sever|nearest|xfade:vertopen"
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

rounds=${ROUNDS:-5}

# Our mean time and worst memcpy ratio over an operator's positions at a
# size (operator@picture: that picture's one row), from one opbench run.
ours() { # operator size -> "ms ratio"
  local name="\"$1/$2/" exact=0
  [[ $1 == *@* ]] && name="\"${1%@*}/$2/${1#*@}/" exact=1
  OPBENCH_SIZES=$2 "$opbench" --benchmark_filter="^${1%@*}/$2/" --benchmark_min_time=0.2 \
    --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
  awk -F, -v name="$name" -v exact="$exact" '
    index($1, name) == 1 && (exact || $1 !~ /\/footage\//) { n++; t += $3; if ($NF > worst) worst = $NF }
    END { if (n) printf "%.3f %.1f\n", t / n, worst; else print "nan nan" }' "$work/ours.csv"
}

median() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'; }

echo "$(nproc) cores, load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $rounds interleaved rounds a row" >&2
printf '| %-12s | %-9s | %-7s | %-40s | %9s | %11s | %6s | %8s | %5s |\n' \
  Operator Size Kind "FFmpeg counterpart" "ours ms" "FFmpeg ms" ratio xMemcpy load
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------- ----------- --------- ------------------------------------------ \
  ----------: -------------: -------: ---------: ------:
for size in "${sizes[@]}"; do
  for entry in "${peers[@]}"; do
    IFS='|' read -r op kind peer <<<"$entry"
    [ -z "$only" ] || [[ " $only " == *" ${op%@*} "* ]] || continue
    mine=() theirs=() worst=0
    for ((r = 0; r < rounds; r++)); do
      read -r ms memcpy_ratio < <(ours "$op" "$size")
      [ "$ms" = nan ] && break
      mine+=("$ms")
      worst=$(awk -v a="$worst" -v b="$memcpy_ratio" 'BEGIN { print (b > a ? b : a) }')
      theirs+=("$(ffmpeg_ms "$size" "$peer")")
    done
    [ ${#mine[@]} = 0 ] && continue
    ms=$(printf '%s\n' "${mine[@]}" | median)
    ff=$(printf '%s\n' "${theirs[@]}" | median)
    ratio=$(awk -v a="$ms" -v b="$ff" 'BEGIN { printf (b > 0 ? "%.2f" : "nan"), a / b }')
    shown=${peer/xfade:/xfade }
    (( ${#shown} > 40 )) && shown="${shown:0:37}..."
    printf '| %-12s | %-9s | %-7s | %-40s | %9s | %11s | %6s | %8s | %5s |\n' \
      "$op" "$size" "$kind" "$shown" "$ms" "$ff" "$ratio" "$worst" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
