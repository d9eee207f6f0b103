#!/usr/bin/env bash
# One thread against many: runs the built program on every input of the test data that it reads
# (by extension), `-q -n 1` against `-q -n T` (T = 8 by default), repeats interleaved, and prints
# per input the median wall times, their ratio and a verdict, then the list of inputs that are
# slower with T threads, the inputs the program refuses (status 1) and the inputs whose printed
# output differs between the two thread counts (the completion line, which carries the date and
# the elapsed time, removed).
#
# An input counts as slower when median(T) - median(1) > max(MARGIN_PCT % of median(1), MARGIN_MS).
# Inputs that look slower after REPEATS pairs get EXTRA more pairs before the verdict, so a burst
# of load on a shared machine does not decide it. Inputs whose first one-thread run takes longer
# than LONG seconds (the 547-atom protein PDB file through the GFN2-xTB model) are timed by that
# one pair only: at that length the noise of a single run is small.
#
# The inputs are reached through symbolic links in a scratch directory, which is also the working
# directory of every run: files the program writes beside its input (the FCHK of the geometry
# road) land there, never in the test data.
#
# Usage: scripts/thread_sweep.sh [-b PRAVIK] [-d TESTDATA] [-t THREADS] [-r REPEATS] [-x EXTRA]
#                                [-m MARGIN_PCT] [-a MARGIN_MS] [-l LONG] [-f REGEX] [-k]
#   -b  the program (default build/pravik)         -d  test data (default ../shared/testdata)
#   -t  thread count compared with 1 (default 8)   -r  interleaved pairs per input (default 3)
#   -x  extra pairs for inputs that look slower (default 4)
#   -m  relative noise margin in % (default 5)     -a  absolute noise margin in ms (default 2)
#   -l  one pair only for inputs longer than this many seconds on one thread (default 5)
#   -f  only inputs whose path (below the test data) matches this extended regex
#   -k  keep the scratch directory (outputs of every run) and print its path
# Exit status: 0 when no input is slower and no output differs, 1 otherwise, 2 on a usage error.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
pravik="$here/build/pravik"
data="$here/../shared/testdata"
threads=8
repeats=3
extra=4
margin_pct=5
margin_ms=2
long=5
filter=""
keep=0
while getopts "b:d:t:r:x:m:a:l:f:kh" opt; do
    case $opt in
        b) pravik=$OPTARG ;;
        d) data=$OPTARG ;;
        t) threads=$OPTARG ;;
        r) repeats=$OPTARG ;;
        x) extra=$OPTARG ;;
        m) margin_pct=$OPTARG ;;
        a) margin_ms=$OPTARG ;;
        l) long=$OPTARG ;;
        f) filter=$OPTARG ;;
        k) keep=1 ;;
        *) sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
    esac
done
[ -x "$pravik" ] || { echo "thread_sweep: no program at $pravik (build first: make build)" >&2; exit 2; }
[ -d "$data" ] || { echo "thread_sweep: no test data at $data" >&2; exit 2; }
pravik=$(cd "$(dirname "$pravik")" && pwd)/$(basename "$pravik")
data=$(cd "$data" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/thread_sweep.XXXXXX")
[ "$keep" = 1 ] || trap 'rm -rf "$scratch"' EXIT

# Every file with an extension the program dispatches on, in a stable order.
mapfile -t inputs < <(cd "$data" && find . -type f \( -iname '*.fchk' -o -iname '*.fch' -o -iname '*.json' \
    -o -iname '*.molden' -o -iname '*.49' -o -iname '*.tmol' -o -iname '*.gms' -o -iname '*.xyz' \
    -o -iname '*.mol' -o -iname '*.sdf' -o -iname '*.mol2' -o -iname '*.pdb' -o -iname '*.ent' \) \
    | sed 's|^\./||' | LC_ALL=C sort | { if [ -n "$filter" ]; then grep -E -- "$filter"; else cat; fi; })
[ "${#inputs[@]}" -gt 0 ] || { echo "thread_sweep: no inputs found" >&2; exit 2; }

# One run: wall time in seconds on stdout; the program's output in $dir/out.<n>.<rep>, its status
# in $dir/status.<n>.
run_once() {  # dir file n rep
    local dir=$1 file=$2 n=$3 rep=$4 t0 t1 st
    t0=$EPOCHREALTIME
    (cd "$dir" && exec env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS -u PRAVIK_THREADS_SET -u PRAVIK_NO_REEXEC \
        "$pravik" -q -n "$n" -i "$file") >"$dir/out.$n.$rep" 2>&1 </dev/null
    st=$?
    t1=$EPOCHREALTIME
    echo "$st" >"$dir/status.$n"
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Verdict of two medians: "slower", "faster" or "same".
verdict() {  # t1 tT
    awk -v a="$1" -v b="$2" -v p="$margin_pct" -v ms="$margin_ms" 'BEGIN {
        m = a * p / 100; if (m < ms / 1000) m = ms / 1000
        if (b - a > m) print "slower"; else if (a - b > m) print "faster"; else print "same" }'
}

printf 'program %s, test data %s\n' "$pravik" "$data"
printf '%d inputs, -n 1 against -n %d, %d interleaved pairs (+%d when slower), margin max(%s %%, %s ms); load %s\n\n' \
    "${#inputs[@]}" "$threads" "$repeats" "$extra" "$margin_pct" "$margin_ms" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-66s %9s %9s %6s  %s\n' "input" "1 thr s" "$threads thr s" "ratio" "verdict"

slower=() refused=() differ=() sum1=0 sumT=0 counted=0
started=$EPOCHSECONDS
for idx in "${!inputs[@]}"; do
    rel=${inputs[$idx]}
    dir="$scratch/$idx"
    mkdir -p "$dir"
    name=$(basename "$rel")
    ln -s "$data/$rel" "$dir/$name"

    t1s="" tTs=""
    t1s+=" $(run_once "$dir" "$name" 1 1)"
    if [ "$(cat "$dir/status.1")" != 0 ]; then
        refused+=("$rel (status $(cat "$dir/status.1"))")
        continue
    fi
    tTs+=" $(run_once "$dir" "$name" "$threads" 1)"
    # The printed output must not depend on the thread count.
    if ! diff -q <(grep -v '^> Calculation completed on ' "$dir/out.1.1") \
                 <(grep -v '^> Calculation completed on ' "$dir/out.$threads.1") >/dev/null; then
        differ+=("$rel")
    fi
    total=$repeats
    if awk -v a="$t1s" -v l="$long" 'BEGIN { exit !(a + 0 > l + 0) }'; then total=1; fi
    rep=2
    while :; do
        while [ "$rep" -le "$total" ]; do
            # Alternate which count goes first, so a drift in load favours neither.
            if [ $((rep % 2)) = 0 ]; then
                tTs+=" $(run_once "$dir" "$name" "$threads" "$rep")"
                t1s+=" $(run_once "$dir" "$name" 1 "$rep")"
            else
                t1s+=" $(run_once "$dir" "$name" 1 "$rep")"
                tTs+=" $(run_once "$dir" "$name" "$threads" "$rep")"
            fi
            rep=$((rep + 1))
        done
        m1=$(echo "$t1s" | median)
        mT=$(echo "$tTs" | median)
        v=$(verdict "$m1" "$mT")
        if [ "$v" = slower ] && [ "$total" = "$repeats" ] && [ "$total" -gt 1 ] && [ "$extra" -gt 0 ]; then
            total=$((repeats + extra))
            continue
        fi
        break
    done
    ratio=$(awk -v a="$m1" -v b="$mT" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
    printf '%-66s %9.3f %9.3f %6s  %s\n' "$rel" "$m1" "$mT" "$ratio" "$v"
    [ "$v" = slower ] && slower+=("$(printf '%-66s %9.3f %9.3f %6s' "$rel" "$m1" "$mT" "$ratio")")
    sum1=$(awk -v a="$sum1" -v b="$m1" 'BEGIN { print a + b }')
    sumT=$(awk -v a="$sumT" -v b="$mT" 'BEGIN { print a + b }')
    counted=$((counted + 1))
done

echo
printf 'Timed %d inputs in %d s; sum of medians: %.2f s on 1 thread, %.2f s on %d threads; load now %s\n' \
    "$counted" $((EPOCHSECONDS - started)) "$sum1" "$sumT" "$threads" "$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Slower on $threads threads than on 1 (beyond the margin): ${#slower[@]}"
for s in "${slower[@]}"; do echo "  $s"; done
echo
echo "Output differs between 1 and $threads threads (completion line removed): ${#differ[@]}"
for s in "${differ[@]}"; do echo "  $s"; done
echo
echo "Refused by the program (not timed): ${#refused[@]}"
for s in "${refused[@]}"; do echo "  $s"; done
[ "$keep" = 1 ] && echo && echo "Outputs kept in $scratch"
[ "${#slower[@]}" = 0 ] && [ "${#differ[@]}" = 0 ]
