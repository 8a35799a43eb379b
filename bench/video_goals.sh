#!/usr/bin/env bash
# The real-footage goals, whole processes as a user runs them, each pair in
# turn RUNS times: the medians of the wall-clock seconds and of the
# processor seconds (user + system, the process and everything it waited
# for), the 1-minute load average beside each row. On a machine other work
# shares, the processor seconds say what each side costs; the wall-clock
# seconds depend on what else runs:
#   seek:   --range of the last 10 frames of a LONG-second 1080p H.264 clip
#           against ffmpeg -ss decoding the same 10 frames;
#   shards: render-shards.sh -k 4 against one -j auto run, over 10 s and
#           60 s 1080p clips (Tint into Matroska, libx264 CRF 18);
#   join:   a four-clip join of 10 s 1080p clips with three one-second Wave
#           transitions into MP4 against ffmpeg's xfade + acrossfade chain
#           (libx264 CRF 18 yuv420p, AAC 192k, both).
#
#   bench/video_goals.sh [build-folder]   (default: build)
#   RUNS=3 LONG=400 bench/video_goals.sh
#
# The clips are made once in $TMPDIR/ophost-goals (testsrc2 with a tone,
# libx264 ultrafast, a key frame every 250 frames).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ophost=$(realpath "$build/bin/ophost")
[ -x "$ophost" ] || { echo "video_goals.sh: $ophost not found (build it first)" >&2; exit 1; }
runs=${RUNS:-3}
long=${LONG:-400}
dir=${TMPDIR:-/tmp}/ophost-goals
mkdir -p "$dir"

clip() { # clip NAME SECONDS SOURCE
    [ -s "$dir/$1" ] && return
    ffmpeg -nostdin -v error -y -f lavfi -i "$3=size=1920x1080:rate=25:duration=$2" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" \
        -c:v libx264 -preset ultrafast -g 250 -pix_fmt yuv420p -c:a aac -shortest "$dir/$1"
}
seconds() { # "WALL CPU": the wall-clock and processor seconds of a command
    local TIMEFORMAT='%R %U %S' times status=0
    times=$({ time bash -c "$1" >/dev/null 2>&1 || status=$?; } 2>&1)
    [ "$status" = 0 ] || { echo "video_goals.sh: failed: $1" >&2; exit 1; }
    set -- $times
    echo "$1 $(echo "$2 + $3" | bc)"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
row() { # row LABEL OPHOST-COMMAND OTHER-COMMAND
    local ours=() theirs=() oursCpu=() theirsCpu=() i wall cpu
    for ((i = 0; i < runs; i++)); do
        read -r wall cpu <<<"$(seconds "$2")"
        ours+=("$wall") oursCpu+=("$cpu")
        read -r wall cpu <<<"$(seconds "$3")"
        theirs+=("$wall") theirsCpu+=("$cpu")
    done
    local a b
    a=$(median "${ours[@]}")
    b=$(median "${theirs[@]}")
    printf '%-34s %8.2f %8.2f %6.2f %9.2f %9.2f   load %s\n' "$1" "$a" "$b" "$(echo "$a / $b" | bc -l)" \
        "$(median "${oursCpu[@]}")" "$(median "${theirsCpu[@]}")" "$(cut -d' ' -f1 /proc/loadavg)"
}

clip long.mp4 "$long" testsrc2
clip c10.mp4 10 testsrc2
clip c60.mp4 60 testsrc2
for k in 1 2 3 4; do clip "j$k.mp4" 10 "$( [ $((k % 2)) = 1 ] && echo testsrc2 || echo smptehdbars)"; done

printf '%-34s %8s %8s %6s %9s %9s\n' "goal" "ophost" "other" "ratio" "cpu ophost" "cpu other"
last=$(($long * 25))
row "seek: last 10 of ${long} s" \
    "$ophost render Tint --in0 $dir/long.mp4 --range $((last - 10)):$last -o - | cat > /dev/null" \
    "ffmpeg -nostdin -v error -ss $(echo "($last - 10) / 25" | bc -l) -i $dir/long.mp4 -frames:v 10 -f yuv4mpegpipe - | cat > /dev/null"
for c in c10 c60; do
    row "shards -k 4 vs -j auto: $c" \
        "scripts/render-shards.sh --ophost $ophost -k 4 Tint --in0 $dir/$c.mp4 -o $dir/shards.mkv" \
        "$ophost render Tint --in0 $dir/$c.mp4 -j auto -o $dir/single.mkv"
done
xfade="[0:v][1:v]xfade=transition=fade:duration=1:offset=9[v1];[v1][2:v]xfade=transition=fade:duration=1:offset=18[v2];"
xfade+="[v2][3:v]xfade=transition=fade:duration=1:offset=27[v];"
xfade+="[0:a][1:a]acrossfade=d=1[a1];[a1][2:a]acrossfade=d=1[a2];[a2][3:a]acrossfade=d=1[a]"
row "join 4 x 10 s into MP4" \
    "$ophost join $dir/j1.mp4 $dir/j2.mp4 $dir/j3.mp4 $dir/j4.mp4 --with Wave --duration 1s -j auto -o $dir/joined.mp4" \
    "ffmpeg -nostdin -v error -y -i $dir/j1.mp4 -i $dir/j2.mp4 -i $dir/j3.mp4 -i $dir/j4.mp4 -filter_complex '$xfade' -map '[v]' -map '[a]' -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac -b:a 192k $dir/xfade.mp4"
