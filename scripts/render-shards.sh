#!/usr/bin/env bash
# Renders one `ophost render` run in K pieces with GNU parallel, on this
# machine or across machines, and joins the pieces into the output the
# single run would write:
#
#   scripts/render-shards.sh [-k K] [--sshloginfile FILE] [--ophost PATH] NAME [render options] -o OUT
#
# Each piece is `ophost render ... --range A:B`. A YUV4MPEG2 output (.y4m)
# is joined by concatenation (every piece's frames after the first piece's
# header), byte for byte the single run's; a video file (.mp4, .mkv, .mov,
# .webm, .avi, .nut) by ffmpeg's concat demuxer without re-encoding (each
# piece is an encode of its own and starts on a key frame), with a filter's
# audio copied from --in0 once at the end; numbered PNG files need no join
# (their names carry the frame's index in the whole run).
#
# Locally: K pieces at once (-k, default the number of cores). With
# --sshloginfile FILE, GNU parallel runs the pieces on the machines FILE
# lists (one `[user@]host` a line, `:` for this one); each machine needs the
# build and the inputs at the same paths as here, and the output's folder on
# a shared file system. The output appears only when every piece succeeded;
# the pieces are removed whatever happens.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
pieces=$(nproc)
logins=""
ophost="${OPHOST:-$here/build/bin/ophost}"

usage() {
    echo "usage: $0 [-k PIECES] [--sshloginfile FILE] [--ophost PATH] NAME [render options] -o OUT" >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
    -k) [ $# -ge 2 ] || usage; pieces=$2; shift 2 ;;
    --sshloginfile) [ $# -ge 2 ] || usage; logins=$2; shift 2 ;;
    --ophost) [ $# -ge 2 ] || usage; ophost=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
case "$pieces" in '' | *[!0-9]* | 0) echo "$0: -k takes a number of pieces 1 or more, not '$pieces'" >&2; exit 2 ;; esac
command -v parallel >/dev/null || { echo "$0: needs GNU parallel (Debian package parallel)" >&2; exit 1; }
[ -x "$ophost" ] || { echo "$0: no ophost at $ophost (build it, or give --ophost PATH)" >&2; exit 1; }
ophost=$(cd "$(dirname "$ophost")" && pwd)/$(basename "$ophost")

# The render's arguments without -o, and the output; --in0 and --ops kept
# for the audio and the operator's kind.
args=()
out=""
in0=""
ops=()
noAudio=0
while [ $# -gt 0 ]; do
    case "$1" in
    -o|--output) [ $# -ge 2 ] || usage; out=$2; shift 2; continue ;;
    --output=*) out=${1#--output=}; shift; continue ;;
    --range|--range=*) echo "$0: the pieces are --range runs of their own; give the whole run" >&2; exit 2 ;;
    --in0) [ $# -ge 2 ] && in0=$2 ;;
    --in0=*) in0=${1#--in0=} ;;
    --ops) [ $# -ge 2 ] && ops=(--ops "$2") ;;
    --ops=*) ops=("$1") ;;
    --no-audio) noAudio=1 ;;
    esac
    args+=("$1")
    shift
done
[ -n "$out" ] || { echo "$0: give -o OUT" >&2; exit 2; }
[ "$out" != "-" ] || { echo "$0: the pieces are files: give -o FILE, not -" >&2; exit 2; }
name=${args[0]}

frames=$("$ophost" render "${args[@]}" --count-frames)
[ "$pieces" -le "$frames" ] || pieces=$frames

case "$out" in
*.y4m) kind=y4m ;;
*.png) kind=png ;;
*.mp4|*.mkv|*.mov|*.webm|*.avi|*.nut) kind=video ;;
*) echo "$0: the output is .y4m, a numbered .png, or .mp4, .mkv, .mov, .webm, .avi or .nut, not $out" >&2; exit 2 ;;
esac

folder=$(cd "$(dirname "$out")" && pwd)
base=$(basename "$out")
ext=${base##*.}
work=$(mktemp -d "$folder/.$base.pieces.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# One command a line, for parallel to run here or on the machines.
commands="$work/commands"
: >"$commands"
for ((i = 0; i < pieces; i++)); do
    first=$((frames * i / pieces))
    last=$((frames * (i + 1) / pieces))
    piece=$out
    extra=()
    if [ "$kind" != png ]; then
        piece=$(printf '%s/piece%04d.%s' "$work" "$i" "$ext")
    fi
    [ "$kind" = video ] && extra=(--no-audio)
    printf '%q ' "$ophost" render "${args[@]}" "${extra[@]}" --range "$first:$last" -o "$piece" >>"$commands"
    echo >>"$commands"
done

runner=(parallel --halt now,fail=1 --jobs "$pieces")
[ -z "$logins" ] || runner=(parallel --halt now,fail=1 --sshloginfile "$logins" --workdir "$PWD")
"${runner[@]}" <"$commands"

case "$kind" in
png) ;;
y4m)
    joined="$work/joined.y4m"
    {
        cat "$work/piece0000.y4m"
        for ((i = 1; i < pieces; i++)); do tail -n +2 "$(printf '%s/piece%04d.y4m' "$work" "$i")"; done
    } >"$joined"
    mv "$joined" "$out"
    ;;
video)
    list="$work/pieces.txt"
    for ((i = 0; i < pieces; i++)); do printf "file '%s'\n" "$(printf '%s/piece%04d.%s' "$work" "$i" "$ext")"; done >"$list"
    audio=()
    if [ "$noAudio" = 0 ] && [ -n "$in0" ] && "$ophost" info "$name" "${ops[@]}" | grep -q '^  kind    filter' &&
        [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$in0" 2>/dev/null)" ]; then
        audio=(-i "$in0" -map 0:v -map 1:a:0)
    fi
    joined="$work/joined.$ext"
    ffmpeg -nostdin -v error -f concat -safe 0 -i "$list" "${audio[@]}" -c copy "$joined"
    mv "$joined" "$out"
    ;;
esac
