#!/usr/bin/env bash
# ophost against FFmpeg as a user runs them: whole processes over the same
# YUV4MPEG2 4:2:0 streams (1920x1080 and 720x576), each operator beside its
# nearest FFmpeg filter (the pairs of bench/peers.sh), one thread and four,
# the median of several runs; then the frei0r modules inside ffmpeg against
# ffmpeg's own format=rgba round trip. Prints one table.
#
#   bench/pipeline.sh [build-folder]   (default: build)
#   RUNS=3 FRAMES=100 SIZES="1920x1080 720x576" OPS="Tint Border" bench/pipeline.sh
#
# Every run reads its streams from files in $TMPDIR and writes a YUV4MPEG2
# stream into a pipe (| cat > /dev/null). ophost gets -j 1 / -j 4; FFmpeg
# gets -threads 1 -filter_threads 1 -filter_complex_threads 1 for the
# one-thread column (xfade runs in a -filter_complex graph, which
# -filter_threads does not govern) and -filter_threads 4
# -filter_complex_threads 4 for the other. A transition runs over two
# streams of FRAMES frames (xfade over the whole length). The two sides of a
# row run in turn, ophost then FFmpeg, RUNS rounds, so that load from other
# work falls on both alike; times are the medians of the wall-clock seconds
# of the whole process, ratio = ophost / FFmpeg (below 1: ophost is faster),
# load the 1-minute load average when the row was done.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ophost=$(realpath "$build/bin/ophost")
[ -x "$ophost" ] || { echo "pipeline.sh: $ophost not found (build it first)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "pipeline.sh: ffmpeg not found" >&2; exit 1; }
runs=${RUNS:-5}
frames=${FRAMES:-100}
sizes=(${SIZES:-1920x1080 720x576})
only=${OPS:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/pipeline.XXXXXX")
trap 'rm -rf "$work"' EXIT

# operator|ophost --set arguments|FFmpeg counterpart (a filter graph, or
# xfade:<transition>)|label (default: the counterpart). Each filter is
# listed against its nearest single filter and, where that does far less,
# against the chain of filters doing comparable work that bench/peers.sh
# names (the fair pair), ending in 4:2:0 as ophost's output does.
pairs=(
  "Tint|--set angle=90|hue=h=90"
  "Border||lutyuv=y=negval"
  "Border||drawbox=t=24:c=white@0.3,drawbox=x=24:y=24:w=iw-48:h=ih-48:t=24:c=black@0.3|two drawbox frames"
  "Solarize||lutyuv=y=negval"
  "Solarize||format=rgb24,lutrgb=r='256-abs(2*val-255)':g='256-abs(2*val-255)':b='256-abs(2*val-255)',format=yuv420p|RGB tent in lutrgb"
  "Masonry||lutyuv=y=negval"
  "Masonry||split[ma][mb];[mb]scale=iw/2:ih/2:flags=area,split=4[m1][m2][m3][m4];[ma][m1]overlay=0:0[o1];[o1][m2]overlay=W/2:0[o2];[o2][m3]overlay=0:H/2[o3];[o3][m4]overlay=W/2:H/2|area scale tiled by overlay"
  "Twinkle||lutyuv=y=negval"
  "Twinkle||split[ta][tb];[tb]lutyuv=y='if(gte(val,229),val,0)':u=128:v=128,boxblur=7:1[tg];[ta][tg]blend=all_mode=addition|threshold, boxblur, additive blend"
  "Smear||dblur=angle=45:radius=5"
  "Squeeze||xfade:squeezeh"
  "Twofold||xfade:horzclose"
  "Cascade||xfade:hlslice"
  "Furl||xfade:hlslice"
  "Seesaw||xfade:slideup"
  "Gyrate||xfade:hlslice"
  "Wave||xfade:hlslice"
  "Sever||xfade:vertopen"
)
# frei0r module|filter_params (defaults where empty)
frei0rs=("ops_tint|0.25|0" "ops_border|" "ops_smear|")

ff=(ffmpeg -hide_banner -nostats -loglevel error)
threads() { [ "$1" = 1 ] && echo "-threads 1 -filter_threads 1 -filter_complex_threads 1" || echo "-filter_threads $1 -filter_complex_threads $1"; }

# The wall-clock seconds of one run of the command.
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  bash -o pipefail -c "$1" >/dev/null 2>"$work/err" || { echo "pipeline.sh: failed: $1" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f", m}'; }

load() { cut -d' ' -f1 /proc/loadavg; }

row() { # label size j ophost-command ffmpeg-command (no ophost command: FFmpeg alone)
  local a=() b=() r
  for ((r = 0; r < runs; r++)); do
    [ -z "$4" ] || a+=("$(seconds "$4")")
    b+=("$(seconds "$5")")
  done
  if [ -z "$4" ]; then
    printf '| %s | %s | %s | - | %s | - | %s |\n' "$1" "$2" "$3" "$(printf '%s\n' "${b[@]}" | median)" "$(load)"
    return
  fi
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '| %s | %s | %s | %s | %s | %.2f | %s |\n' "$1" "$2" "$3" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)" "$(load)"
}

type=$(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2 || true)
echo "ophost: $ophost (CMAKE_BUILD_TYPE ${type:-unset: the CMakeLists default}), $frames frames, median of $runs interleaved rounds"
echo "$(nproc) cores, load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| case | size | -j | ophost s | FFmpeg s | ophost / FFmpeg | load |"
echo "|---|---|---|---:|---:|---:|---:|"
for size in "${sizes[@]}"; do
  a=$work/a_$size.y4m b=$work/b_$size.y4m
  "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p -y "$a"
  "${ff[@]}" -f lavfi -i "mandelbrot=size=$size:rate=25" -frames:v "$frames" -pix_fmt yuv420p -y "$b"
  for j in 1 4; do
    row "FFmpeg pass-through (-vf null)" "$size" "$j" "" \
      "${ff[*]} $(threads "$j") -i $a -vf null -f yuv4mpegpipe - | cat > /dev/null"
    row "FFmpeg 4:4:4 round trip (format=yuv444p,format=yuv420p)" "$size" "$j" "" \
      "${ff[*]} $(threads "$j") -i $a -vf format=yuv444p,format=yuv420p -f yuv4mpegpipe - | cat > /dev/null"
    for pair in "${pairs[@]}"; do
      IFS='|' read -r op sets peer label <<<"$pair"
      [ -z "$only" ] || [[ " $only " == *" $op "* ]] || continue
      if [[ $peer == xfade:* ]]; then
        row "$op / ${peer#xfade:}" "$size" "$j" \
          "$ophost render $op --in0 $a --in1 $b $sets -j $j -o - | cat > /dev/null" \
          "${ff[*]} $(threads "$j") -i $a -i $b -filter_complex xfade=transition=${peer#xfade:}:duration=$(awk "BEGIN { print $frames / 25 }"):offset=0 -f yuv4mpegpipe - | cat > /dev/null"
      else
        row "$op / ${label:-$peer}" "$size" "$j" \
          "$ophost render $op --in0 $a $sets -j $j -o - | cat > /dev/null" \
          "${ff[*]} $(threads "$j") -i $a -vf \"$peer\" -f yuv4mpegpipe - | cat > /dev/null"
      fi
    done
  done
  # frei0r modules in ffmpeg (one thread: ffmpeg's frei0r filter has no
  # slice threading) against the conversion round trip alone.
  if [ -d "$build/frei0r" ]; then
    for entry in "${frei0rs[@]}"; do
      IFS='|' read -r module params <<<"$entry"
      [ -z "$only" ] || [[ " ${only,,} " == *" ${module#ops_} "* ]] || continue
      filter="frei0r=filter_name=$module"
      [ -z "$params" ] || filter="$filter:filter_params=$params"
      row "frei0r $module / format=rgba round trip" "$size" 1 \
        "FREI0R_PATH=$(realpath "$build/frei0r") ${ff[*]} -threads 1 -i $a -vf 'format=rgba,$filter,format=yuv420p' -f yuv4mpegpipe - | cat > /dev/null" \
        "${ff[*]} -threads 1 -i $a -vf format=rgba,format=yuv420p -f yuv4mpegpipe - | cat > /dev/null"
    done
  fi
  rm -f "$a" "$b"
done
