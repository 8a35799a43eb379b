#!/usr/bin/env bash
# ophost's start-up: whole processes of `ophost --help` and of a 64x48 PNG
# render of Tint on the built-in picture, beside /bin/true started the same
# way (the cost of starting any program from this script). Every command
# of every build given runs once a round, in turn (A B A B ...), RUNS rounds;
# each row shows the median and the fastest run in milliseconds of wall
# time and, where perf is installed, the median processor time of the
# process (its task-clock, from a run of its own under `perf stat` in the
# same round, as perf slows the run it counts). The 1-minute load average
# before and after.
#
#   bench/startup.sh [build-folder ...]   (default: build)
#   RUNS=50 bench/startup.sh build /tmp/old-build
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build
runs=${RUNS:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

labels=("/bin/true")
commands=("/bin/true")
for build in "$@"; do
    ophost=$(realpath "$build/bin/ophost")
    [ -x "$ophost" ] || { echo "startup.sh: $ophost not found (build it first)" >&2; exit 1; }
    labels+=("$build: ophost --help" "$build: ophost render Tint --size 64x48 -o out.png")
    commands+=("$ophost --help" "$ophost render Tint --size 64x48 -o $out/out.png")
done

load() { cut -d' ' -f1 /proc/loadavg; }
# One run: its wall-clock microseconds, then its processor milliseconds.
run() {
    local start end
    start=$EPOCHREALTIME
    # shellcheck disable=SC2086
    $1 >/dev/null 2>&1 || { echo "startup.sh: failed: $1" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$((${end/./} - ${start/./}))" >>"$2.wall"
    if [ -n "$perf" ]; then
        # shellcheck disable=SC2086
        "$perf" stat -x, -e task-clock -o "$out/stat" $1 >/dev/null 2>&1
        awk -F, '$3 == "task-clock" || $3 ~ /^task-clock/ { print $1 }' "$out/stat" >>"$2.cpu"
    else
        echo 0 >>"$2.cpu"
    fi
}
perf=$(command -v perf || true)
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / d }' d="$1"; }

echo "load before: $(load)"
for ((r = 0; r < runs; ++r)); do
    for i in "${!commands[@]}"; do run "${commands[$i]}" "$out/$i"; done
done
echo "load after: $(load)"
printf '%-60s %12s %12s %12s\n' "command ($runs runs each, in turn)" "median ms" "fastest ms" "cpu ms"
for i in "${!commands[@]}"; do
    printf '%-60s %12s %12s %12s\n' "${labels[$i]}" "$(median 1000 <"$out/$i.wall")" \
        "$(sort -g "$out/$i.wall" | head -1 | awk '{ printf "%.1f", $1 / 1000 }')" "$([ -n "$perf" ] && median 1 <"$out/$i.cpu" || echo -)"
done
