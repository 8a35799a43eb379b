#!/usr/bin/env bash
# ophost's start-up: whole processes of `ophost --help` and of a 64x48 PNG
# render of Tint on the built-in picture, in turn (A B A B ...) RUNS times,
# each row's median and its fastest in milliseconds, beside /bin/true
# started the same way (the cost of starting any program from this script).
# The 1-minute load average before and after.
#
#   bench/startup.sh [build-folder]   (default: build)
#   RUNS=50 bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ophost=$(realpath "$build/bin/ophost")
[ -x "$ophost" ] || { echo "startup.sh: $ophost not found (build it first)" >&2; exit 1; }
runs=${RUNS:-20}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

load() { cut -d' ' -f1 /proc/loadavg; }
# The milliseconds one run of the command takes, started from this shell.
milliseconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || { echo "startup.sh: failed: $*" >&2; exit 1; }
    local end=$EPOCHREALTIME
    echo "(${end/./} - ${start/./}) / 1000" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fastest() { sort -g | head -1 | awk '{ printf "%.1f", $1 }'; }

names=(true help png)
commands=("/bin/true" "$ophost --help" "$ophost render Tint --size 64x48 -o $out/out.png")
echo "load before: $(load)"
for ((r = 0; r < runs; ++r)); do
    for i in "${!names[@]}"; do
        # shellcheck disable=SC2086
        milliseconds ${commands[$i]} >>"$out/${names[$i]}"
    done
done
echo "load after: $(load)"
printf '%-36s %10s %10s\n' "command ($runs runs)" "median ms" "fastest"
for i in "${!names[@]}"; do
    printf '%-36s %10s %10s\n' "${commands[$i]/$ophost/ophost}" "$(median <"$out/${names[$i]}")" \
        "$(fastest <"$out/${names[$i]}")"
done | sed "s|$out/||"
