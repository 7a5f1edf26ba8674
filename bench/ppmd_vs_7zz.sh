#!/bin/sh
# ppmd_vs_7zz.sh ZV_PPMD FILE... : times zv_ppmd and 7zz's PPMd (order 7, 10 MB, one thread) as
# whole processes on the same files in the same run, and prints our time over 7zz's per file and
# direction: the median of RUNS (5) of the processor time (user + system), which a machine shared
# with other work disturbs less than the wall time (printed beside it). The two tools take turns,
# run by run, so that a change in the load between runs falls on both; "pairs" is the median of
# the ratios of the runs taken side by side. Work files go to a temporary folder that is removed
# at the end.
set -eu
tool=$1; shift
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
last() { tr ' ' '\n' <"$1" | grep . | tail -n 1; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# appends "cpu wall" seconds of the command to the files $work/$who.cpu and $work/$who.wall
timed() {
    who=$1; shift
    /usr/bin/time -f '%U %S %e' -o "$work/t" "$@" >/dev/null 2>&1
    awk '{printf "%s ", $1 + $2}' "$work/t" >>"$work/$who.cpu"
    awk '{printf "%s ", $3}' "$work/t" >>"$work/$who.wall"
}
printf '%-12s %-3s %8s %8s %6s %6s   %8s %8s %6s %9s\n' file dir ours_cpu 7zz_cpu ratio pairs ours_s 7zz_s ratio packed
for f in "$@"; do
    name=$(basename "$f")
    for dir in c d; do
        : >"$work/ours.cpu"; : >"$work/ours.wall"; : >"$work/zz.cpu"; : >"$work/zz.wall"; : >"$work/pairs"
        for i in $(seq "$runs"); do
            case $dir in
            c) timed ours "$tool" c "$f" "$work/a.ppmd"
               rm -f "$work/a.7z"; timed zz 7zz a -t7z -m0=PPMd:o=7:mem=10m -mmt=1 "$work/a.7z" "$f" ;;
            d) timed ours "$tool" d "$work/a.ppmd" "$work/b"
               timed zz 7zz x -so "$work/a.7z" ;;
            esac
            echo "$(last "$work/ours.cpu") $(last "$work/zz.cpu")" | awk '$2 > 0 {printf "%s ", $1 / $2}' >>"$work/pairs"
        done
        ourscpu=$(median <"$work/ours.cpu"); zzcpu=$(median <"$work/zz.cpu")
        ourswall=$(median <"$work/ours.wall"); zzwall=$(median <"$work/zz.wall")
        pairs=$(median <"$work/pairs")
        [ $dir = d ] && { cmp -s "$f" "$work/b" || { echo "round trip of $name failed"; exit 1; }; }
        printf '%-12s %-3s %8.2f %8.2f %6.2f %6.2f   %8.2f %8.2f %6.2f %9s\n' "$name" $dir "$ourscpu" "$zzcpu" \
            "$(echo "$ourscpu / $zzcpu" | bc -l)" "$pairs" "$ourswall" "$zzwall" "$(echo "$ourswall / $zzwall" | bc -l)" \
            "$(stat -c %s "$work/a.ppmd")"
    done
done
