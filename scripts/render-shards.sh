#!/usr/bin/env bash
# Renders one `ophost render` run in K pieces, on this machine or across
# machines (with GNU parallel), and joins the pieces into the output the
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
# Locally: K pieces at once (-k, default the number of cores), each with
# its share of the cores (`ophost render --cores`: its decoder's, encoder's
# and render threads sized for cores / K, rounded up), so that K pieces do
# not each start threads for the whole machine. With --sshloginfile FILE,
# GNU parallel runs the pieces on the machines FILE lists (one `[user@]host`
# a line, `:` for this one, `N/host` for N pieces at once there); each
# machine needs the build and the inputs at the same paths as here, and the
# output's folder on a shared file system. Such pieces size their threads
# for the whole machine they run on unless the render options give
# --cores N.
#
# The promises are ophost's, by ophost's checks: before any piece runs,
# `ophost render ... -o OUT --count-frames` checks the destination as the
# single run would (an input, a folder in the way, an unwritable folder,
# two outputs on one file). The pieces write into a hidden folder beside
# the output; the output appears only when every piece succeeded, all its
# files together (a numbered PNG run included): each file replaced is kept
# under a second name until the last is in place, and put back when one
# fails. A replaced file keeps its mode, owner, group and ACL where this
# process may set them; a symbolic link given as -o keeps pointing where it
# did and its target is replaced. The pieces are removed whatever happens.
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
    -h|--help) sed -n '2,/^set /{/^#/p}' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
# Decimal, whatever its leading zeros (bash would read 08 as octal).
case "$pieces" in '' | *[!0-9]*) pieces=bad ;; *) pieces=$((10#$pieces)) ;; esac
[ "$pieces" != bad ] && [ "$pieces" -ge 1 ] || { echo "$0: -k takes a number of pieces 1 or more, not '$pieces'" >&2; exit 2; }
[ -z "$logins" ] || command -v parallel >/dev/null ||
    { echo "$0: needs GNU parallel (Debian package parallel) for --sshloginfile" >&2; exit 1; }
[ -x "$ophost" ] || { echo "$0: no ophost at $ophost (build it, or give --ophost PATH)" >&2; exit 1; }
ophost=$(cd "$(dirname "$ophost")" && pwd)/$(basename "$ophost")

# The render's arguments without -o, and the output; --in0 and --ops kept
# for the audio and the operator's kind.
args=()
out=""
in0=""
ops=()
noAudio=0
coresGiven=0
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
    --cores|--cores=*) coresGiven=1 ;;
    esac
    args+=("$1")
    shift
done
[ -n "$out" ] || { echo "$0: give -o OUT" >&2; exit 2; }
[ "$out" != "-" ] || { echo "$0: the pieces are files: give -o FILE, not -" >&2; exit 2; }
name=${args[0]}

# The frames, and the destination checked as the single run checks it.
frames=$("$ophost" render "${args[@]}" -o "$out" --count-frames)
[ "$pieces" -le "$frames" ] || pieces=$frames

case "$out" in
*.y4m) kind=y4m ;;
*.png) kind=png ;;
*.mp4|*.mkv|*.mov|*.webm|*.avi|*.nut) kind=video ;;
*) echo "$0: the output is .y4m, a numbered .png, or .mp4, .mkv, .mov, .webm, .avi or .nut, not $out" >&2; exit 2 ;;
esac

# A symbolic link's target is what gets replaced.
target=$out
[ ! -L "$out" ] || target=$(readlink -f -- "$out")
folder=$(cd "$(dirname -- "$target")" && pwd)
base=$(basename -- "$target")
ext=${base##*.}
work=$(mktemp -d "$folder/.${base//%/_}.pieces.XXXXXX")
mkdir "$work/new" "$work/old"
placed=()
committed=0
# Puts back every file replaced so far (or removes it where it was new).
restore() {
    local name
    for name in "${placed[@]}"; do
        if [ -e "$work/old/$name" ]; then mv -f -- "$work/old/$name" "$folder/$name"; else rm -f -- "$folder/$name"; fi
    done
    placed=()
}
# What runs in the background here (pieces, and the audio question), by
# process id, each until it has been waited for; stopped when this script
# stops.
declare -A running=()
stopRunning() {
    [ ${#running[@]} -eq 0 ] || kill -TERM "${!running[@]}" 2>/dev/null || true
    wait "${!running[@]}" 2>/dev/null || true
    running=()
}
trap 'stopRunning; [ "$committed" = 1 ] || restore; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Every file in $work/new to its place in $folder, all or none.
commit() {
    local new name dest links
    for new in "$work/new/"*; do
        name=${new##*/}
        dest=$folder/$name
        if [ -e "$dest" ]; then
            [ ! -d "$dest" ] || { echo "$0: cannot write $dest: it is a folder" >&2; exit 1; }
            ln -- "$dest" "$work/old/$name" 2>/dev/null || cp -p -- "$dest" "$work/old/$name"
            cp --attributes-only --preserve=mode,ownership,xattr -- "$dest" "$new" 2>/dev/null ||
                chmod --reference="$dest" -- "$new"
            links=$(($(stat -c %h -- "$dest") - 1))
            [ ! -e "$work/old/$name" ] || [ "$(stat -c %i -- "$work/old/$name")" != "$(stat -c %i -- "$dest")" ] ||
                links=$((links - 1))
            [ "$links" -le 0 ] || echo "$0: $dest had $links other hard link(s), which keep the old data" >&2
        fi
        placed+=("$name")
        mv -f -- "$new" "$dest"
    done
    committed=1
}

# Whether the joined video gets --in0's audio: a filter's run, and an input
# that has some. Asked while the pieces run.
if [ "$kind" = video ] && [ "$noAudio" = 0 ] && [ -n "$in0" ]; then
    {
        "$ophost" info "$name" "${ops[@]}" | grep -q '^  kind    filter' &&
            [ -n "$(ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$in0" 2>/dev/null)" ] &&
            echo audio
    } >"$work/audio" 2>/dev/null &
    running[$!]=audio
fi

# Here, each piece's threads sized for its share of the cores.
share=()
[ -n "$logins" ] || [ "$coresGiven" = 1 ] || share=(--cores $((($(nproc) + pieces - 1) / pieces)))

# One command a line, for parallel to run here or on the machines.
commands="$work/commands"
: >"$commands"
for ((i = 0; i < pieces; i++)); do
    first=$((frames * i / pieces))
    last=$((frames * (i + 1) / pieces))
    piece=$work/new/$base
    extra=()
    if [ "$kind" != png ]; then
        piece=$(printf '%s/piece%04d.%s' "$work" "$i" "$ext")
    fi
    [ "$kind" = video ] && extra=(--no-audio)
    printf '%q ' "$ophost" render "${args[@]}" "${extra[@]}" "${share[@]}" --range "$first:$last" -o "$piece" \
        >>"$commands"
    echo >>"$commands"
done

# A failed piece is reported by its own message, once (not the runner's
# account of it, nor the other pieces' interruption).
report() {
    { grep -v '^ophost: interrupted' "$1" | grep -m1 '^ophost: ' || cat "$1"; } >&2
    exit 1
}
if [ -n "$logins" ]; then
    parallel --halt now,fail=1 --sshloginfile "$logins" --workdir "$PWD" <"$commands" 2>"$work/errors" ||
        report "$work/errors"
else
    # Every piece at once, in the background; the first to fail stops the
    # others.
    i=0
    declare -A pieceOf=()
    while IFS= read -r command; do
        (eval "exec $command") 2>"$work/errors$i" &
        running[$!]=piece
        pieceOf[$!]=$i
        i=$((i + 1))
    done <"$commands"
    while [ ${#pieceOf[@]} -gt 0 ]; do
        status=0
        wait -n -p done "${!pieceOf[@]}" || status=$?
        [ "$status" = 0 ] || { failed=${pieceOf[$done]}; stopRunning; report "$work/errors$failed"; }
        unset "pieceOf[$done]" "running[$done]"
    done
fi

case "$kind" in
png) ;;
y4m)
    joined="$work/joined.y4m"
    {
        cat "$work/piece0000.y4m"
        for ((i = 1; i < pieces; i++)); do tail -n +2 "$(printf '%s/piece%04d.y4m' "$work" "$i")"; done
    } >"$joined"
    mv -- "$joined" "$work/new/$base"
    ;;
video)
    list="$work/pieces.txt"
    # The concat list quotes each name in '...': a quote inside is '\''.
    quote="'"
    escaped="'\\''"
    for ((i = 0; i < pieces; i++)); do
        piece=$(printf '%s/piece%04d.%s' "$work" "$i" "$ext")
        printf "file '%s'\n" "${piece//$quote/$escaped}"
    done >"$list"
    audio=()
    # The answer asked for while the pieces ran.
    [ ${#running[@]} -eq 0 ] || { wait "${!running[@]}" || true; running=(); }
    [ "$(cat "$work/audio" 2>/dev/null)" != audio ] || audio=(-i "$in0")
    # The file's tags are the first piece's, which ophost wrote as the single
    # run does (the concat demuxer passes on none); the chapters --in0's.
    maps=(-map 0:v -map_metadata 1 -map_chapters -1)
    [ ${#audio[@]} -eq 0 ] || maps=(-map 0:v -map 2:a:0 -map_metadata 1 -map_chapters 2)
    joined="$work/joined.$ext"
    ffmpeg -nostdin -v error -f concat -safe 0 -i "$list" -i "$work/piece0000.$ext" "${audio[@]}" "${maps[@]}" \
        -c copy "$joined"
    mv -- "$joined" "$work/new/$base"
    ;;
esac
commit
