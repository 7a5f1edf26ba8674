#!/usr/bin/env bash
# ppmd_vs_7zz.sh ZV_PPMD FILE... : times zv_ppmd and 7zz's PPMd (order 7, 10 MB, one thread) as
# whole processes on the same files in the same run. Per file and direction it prints the
# processor time (user + system) of each tool, min and median of RUNS (5) runs after one that is
# not counted, and our time over 7zz's: the median of the ratios of the runs taken side by side
# (the tools take turns, run by run, so that a change in the load between runs falls on both),
# with the smallest and largest beside it. Processor time is what a machine shared with other work
# disturbs least; run it pinned (taskset) to cores that are otherwise quiet. Work files go to a
# temporary folder that is removed at the end; the decoded bytes of the counted runs go to
# /dev/null as 7zz's do (those of the first run are held to the file).
set -euo pipefail
tool=$1
shift
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT='%3U %3S'

# user + system seconds of one run of the command, its output thrown away
cpu() {
    local t
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    awk '{printf "%.3f", $1 + $2}' <<<"$t"
}
# min, median and max of the numbers on standard input
spread() { sort -g | awk '{a[NR] = $1} END {printf "%.3f %.3f %.3f\n", a[1], a[int((NR + 1) / 2)], a[NR]}'; }

printf '%-12s %-3s %9s %9s %9s %9s   %-20s %9s\n' file dir ours_min ours_med 7zz_min 7zz_med 'ratio min/med/max' packed
for f in "$@"; do
    name=$(basename "$f")
    rm -f "$work/a.7z"
    7zz a -t7z -m0=PPMd:o=7:mem=10m -mmt=1 "$work/a.7z" "$f" >/dev/null
    for dir in c d; do
        ours=() zz=() pairs=()
        for i in $(seq 0 "$runs"); do
            if [ "$dir" = c ]; then
                a=$(cpu "$tool" c "$f" "$work/a.ppmd")
                rm -f "$work/b.7z"
                b=$(cpu 7zz a -t7z -m0=PPMd:o=7:mem=10m -mmt=1 "$work/b.7z" "$f")
            else
                # the run that is not counted keeps the output for the check; the others throw it
                # away, as 7zz's goes to /dev/null
                out=/dev/null
                [ "$i" -gt 0 ] || out=$work/back
                a=$(cpu "$tool" d "$work/a.ppmd" "$out")
                b=$(cpu 7zz x -so "$work/a.7z")
            fi
            [ "$i" -gt 0 ] || continue # the first run of each fills the caches
            ours+=("$a") zz+=("$b")
            pairs+=("$(awk -v a="$a" -v b="$b" 'BEGIN {if (b > 0) printf "%.3f", a / b}')")
        done
        if [ "$dir" = d ] && ! cmp -s "$f" "$work/back"; then
            echo "round trip of $name failed"
            exit 1
        fi
        read -r omin omed _ < <(printf '%s\n' "${ours[@]}" | spread)
        read -r zmin zmed _ < <(printf '%s\n' "${zz[@]}" | spread)
        read -r rmin rmed rmax < <(printf '%s\n' "${pairs[@]}" | grep . | spread)
        printf '%-12s %-3s %9s %9s %9s %9s   %-20s %9s\n' "$name" "$dir" "$omin" "$omed" "$zmin" "$zmed" \
            "$rmin/$rmed/$rmax" "$(stat -c %s "$work/a.ppmd")"
    done
done
