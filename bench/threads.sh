#!/usr/bin/env bash
# How ophost's run scales with threads and what a pipe costs it: whole
# processes over 100 1080p 4:2:0 YUV4MPEG2 frames read from a file (two for
# a transition), each case `-j 1/2/4/8/auto` into /dev/null and `-j 1/4`
# into `| cat > /dev/null`, every build given run in turn (A B A B ...),
# RUNS rounds. Prints, per build and case, the median wall-clock seconds,
# the median processor seconds (user + system), the median peak memory and
# the 1-minute load average when the case was done; then the goals as
# ratios of those medians: -j 4 over -j 1, piped over /dev/null, and -j auto
# over the fastest of -j 2/4/8 (time) and over -j 4 (memory).
#
#   bench/threads.sh [build-folder ...]   (default: build)
#   RUNS=5 OPS="Border Smear" bench/threads.sh build /tmp/old-build
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build
runs=${RUNS:-5}
ops=(${OPS:-Border Smear Twinkle Squeeze})
work=$(mktemp -d "${TMPDIR:-/tmp}/threads.XXXXXX")
trap 'rm -rf "$work"' EXIT
command -v ffmpeg >/dev/null || { echo "threads.sh: ffmpeg not found" >&2; exit 1; }
for build in "$@"; do
    [ -x "$build/bin/ophost" ] || { echo "threads.sh: $build/bin/ophost not found (build it first)" >&2; exit 1; }
done
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -pix_fmt yuv420p "$work/a.y4m"
ffmpeg -nostdin -v error -f lavfi -i mandelbrot=size=1920x1080:rate=25 -frames:v 100 -pix_fmt yuv420p "$work/b.y4m"

transition() { case $1 in Squeeze | Twofold | Cascade | Furl | Seesaw | Gyrate | Wave | Sever) return 0 ;; esac; return 1; }
cases=()
for op in "${ops[@]}"; do
    for j in 1 2 4 8 auto; do cases+=("$op:$j:null"); done
    for j in 1 4; do cases+=("$op:$j:pipe"); done
done

# rows: build case wall user+sys maxrss-KB load
rows=$work/rows
for ((r = 0; r < runs; r++)); do
    for c in "${cases[@]}"; do
        IFS=: read -r op j mode <<<"$c"
        ins="--in0 $work/a.y4m"
        transition "$op" && ins+=" --in1 $work/b.y4m"
        for build in "$@"; do
            ophost=$(realpath "$build/bin/ophost")
            if [ "$mode" = pipe ]; then cmd="$ophost render $op $ins -j $j -o - | cat > /dev/null"
            else cmd="$ophost render $op $ins -j $j -o /dev/null"; fi
            /usr/bin/time -o "$work/t" -f "%e %U %S %M" bash -o pipefail -c "$cmd" >/dev/null 2>&1 ||
                { echo "threads.sh: failed: $cmd" >&2; exit 1; }
            read -r wall user sys rss < <(tail -1 "$work/t")
            echo "$build $c $wall $(echo "$user + $sys" | bc) $rss $(cut -d' ' -f1 /proc/loadavg)" >>"$rows"
        done
    done
done

# The medians of each build and case: build case wall cpu rss load
awk '{ k = $1 " " $2; n[k]++; w[k, n[k]] = $3; c[k, n[k]] = $4; m[k, n[k]] = $5; l[k] = $6 }
function median(a, k, cnt,   i, j, t, v) {
    for (i = 1; i <= cnt; i++) v[i] = a[k, i]
    for (i = 1; i <= cnt; i++) for (j = i + 1; j <= cnt; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((cnt + 1) / 2)]
}
END { for (k in n) print k, median(w, k, n[k]), median(c, k, n[k]), median(m, k, n[k]), l[k] }' "$rows" |
    sort >"$work/medians"

printf '%-28s %-22s %8s %8s %8s %6s\n' build case "wall s" "cpu s" "MB" load
awk '{ printf "%-28s %-22s %8.3f %8.3f %8.0f %6s\n", $1, $2, $3, $4, $5 / 1024, $6 }' "$work/medians"
echo
printf '%-28s %-8s %10s %9s %9s %11s %10s\n' build op "j4 speedup" "pipe j1" "pipe j4" "auto/best" "auto mem"
for build in "$@"; do
    for op in "${ops[@]}"; do
        awk -v b="$build" -v op="$op" '$1 == b { split($2, c, ":"); if (c[1] != op) next
                 w[c[2] ":" c[3]] = $3; m[c[2] ":" c[3]] = $5 }
             END { best = w["2:null"]; if (w["4:null"] < best) best = w["4:null"]; if (w["8:null"] < best) best = w["8:null"]
                   printf "%-28s %-8s %9.2f %9.2f %9.2f %11.2f %10.2f\n", b, op, w["1:null"] / w["4:null"],
                          w["1:pipe"] / w["1:null"], w["4:pipe"] / w["4:null"], w["auto:null"] / best,
                          m["auto:null"] / m["4:null"] }' "$work/medians"
    done
done
