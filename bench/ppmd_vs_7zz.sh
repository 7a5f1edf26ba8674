#!/bin/sh
# ppmd_vs_7zz.sh ZV_PPMD FILE... : times zv_ppmd and 7zz's PPMd (order 7, 10 MB, one thread) as
# whole processes on the same files in the same run, and prints our time over 7zz's per file and
# direction: the median of RUNS (5) of the processor time (user + system), which a machine shared
# with other work disturbs less than the wall time (printed beside it). Work files go to a
# temporary folder that is removed at the end.
set -eu
tool=$1; shift
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# appends "cpu wall" seconds of the command to the files $work/cpu and $work/wall
timed() {
    /usr/bin/time -f '%U %S %e' -o "$work/t" "$@" >/dev/null 2>&1
    awk '{printf "%s ", $1 + $2}' "$work/t" >>"$work/cpu"
    awk '{printf "%s ", $3}' "$work/t" >>"$work/wall"
}
printf '%-12s %-3s %8s %8s %6s   %8s %8s %6s %9s\n' file dir ours_cpu 7zz_cpu ratio ours_s 7zz_s ratio packed
for f in "$@"; do
    name=$(basename "$f")
    for dir in c d; do
        for who in ours 7zz; do
            : >"$work/cpu"; : >"$work/wall"
            for i in $(seq "$runs"); do
                case $dir$who in
                cours) timed "$tool" c "$f" "$work/a.ppmd" ;;
                c7zz) rm -f "$work/a.7z"; timed 7zz a -t7z -m0=PPMd:o=7:mem=10m -mmt=1 "$work/a.7z" "$f" ;;
                dours) timed "$tool" d "$work/a.ppmd" "$work/b" ;;
                d7zz) timed 7zz x -so "$work/a.7z" ;;
                esac
            done
            eval "${who#7}cpu=\$(median <\"\$work/cpu\") ${who#7}wall=\$(median <\"\$work/wall\")"
        done
        [ $dir = d ] && { cmp -s "$f" "$work/b" || { echo "round trip of $name failed"; exit 1; }; }
        printf '%-12s %-3s %8.2f %8.2f %6.2f   %8.2f %8.2f %6.2f %9s\n' "$name" $dir "$ourscpu" "$zzcpu" \
            "$(echo "$ourscpu / $zzcpu" | bc -l)" "$ourswall" "$zzwall" "$(echo "$ourswall / $zzwall" | bc -l)" \
            "$(stat -c %s "$work/a.ppmd")"
    done
done
