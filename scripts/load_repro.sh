#!/usr/bin/env bash
# Same input, same bytes under load: runs one input RUNS times with -n THREADS beside BUSY busy
# loops (started here and ended here by their process ids), and compares every output of every
# run byte for byte with a run on one thread on a quiet machine: the printed output (with the
# clock readings masked: the stage times, the export lines' "Time:" and the completion line's
# date and total time; and without the notes on threads and the -v threads line) and every file
# the run writes (CUBE, FCHK, tables).
#
#   scripts/load_repro.sh [-b BUSY] [-r RUNS] [-n THREADS] [-k] BINARY INPUT [OPTION...]
#
#   -b BUSY     busy loops beside the runs (default 8)
#   -r RUNS     runs under load (default 10)
#   -n THREADS  threads of the runs under load (default 8)
#   -k          keep the work directory (printed at the end)
#
# Example: scripts/load_repro.sh build/pravik polyglycine57.molden --output-nobd --output-no --output-ao
# Prints one line per run and "identical: K of RUNS"; exit status 0 when all runs are identical,
# 1 when one differs, 2 on a usage error or a failed reference run.
set -u

busy=8 runs=10 threads=8 keep=0
while getopts "b:r:n:k" opt; do
    case $opt in
        b) busy=$OPTARG ;;
        r) runs=$OPTARG ;;
        n) threads=$OPTARG ;;
        k) keep=1 ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
bin=$(readlink -f "$1") input=$(readlink -f "$2")
shift 2
if [ ! -x "$bin" ] || [ ! -r "$input" ]; then
    echo "load_repro: cannot run $bin on $input" >&2
    exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/load_repro.XXXXXX")
pids=()
stop_busy() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    pids=()
}
cleanup() {
    stop_busy
    if [ "$keep" = 1 ]; then echo "work directory: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One run in a fresh directory beside a link to the input; the printed output goes to
# stdout.txt with the clock readings masked.
run_in() {
    local dir=$1 n=$2
    shift 2
    mkdir -p "$dir"
    ln -s "$input" "$dir/$(basename "$input")"
    (cd "$dir" && env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS "$bin" -n "$n" -i "$(basename "$input")" "$@" \
        </dev/null >raw.txt 2>&1; echo "STATUS $?" >>raw.txt)
    # The notes on threads (more asked than the machine has, cores busy), the -v threads line (the
    # count used and the idle cores) and the empty line after them say how the run was placed, not
    # what it computed.
    awk 'skip && /^$/ { skip = 0; next } { skip = 0 } /^  NOTE: .* of this machine|^    Threads: / { skip = 1; next } { print }' \
        "$dir/raw.txt" |
        sed -E -e 's/^(> Calculation completed.* on )[0-9]{4}-[0-9]{2}-[0-9]{2}(\. Total time: +)[0-9]+s\.$/\1DATE\2Ts./' \
            -e 's/^(> .*[^ ]) +[0-9]+s$/\1 Ts/' -e 's/^(    Time: +)[0-9]+s$/\1Ts/' >"$dir/stdout.txt"
    rm -f "$dir/raw.txt" "$dir/$(basename "$input")"
}

# Differences between a run's directory and the reference: one name per differing file.
compare_with_reference() {
    local dir=$1 f bad=()
    for f in $(cd "$work/ref" && find . -type f | sort); do
        cmp -s "$work/ref/$f" "$dir/$f" || bad+=("${f#./}")
    done
    for f in $(cd "$dir" && find . -type f | sort); do
        [ -e "$work/ref/$f" ] || bad+=("${f#./}(extra)")
    done
    echo "${bad[*]:-}"
}

echo "reference: -n 1, quiet"
run_in "$work/ref" 1 "$@"
if ! grep -q '^STATUS 0$' "$work/ref/stdout.txt"; then
    echo "load_repro: the reference run failed:" >&2
    tail -5 "$work/ref/stdout.txt" >&2
    exit 2
fi
echo "files: $(cd "$work/ref" && find . -type f ! -name stdout.txt | sed 's|^\./||' | sort | tr '\n' ' ')"

for ((i = 0; i < busy; i++)); do
    (while :; do :; done) &
    pids+=($!)
done
echo "busy loops: ${#pids[@]} (pids ${pids[*]})"

same=0
for ((r = 1; r <= runs; r++)); do
    run_in "$work/run$r" "$threads" "$@"
    diff=$(compare_with_reference "$work/run$r")
    if [ -z "$diff" ]; then
        same=$((same + 1))
        echo "run $r (-n $threads): identical"
    else
        echo "run $r (-n $threads): differs in $diff"
    fi
done
stop_busy
echo "identical: $same of $runs"
[ "$same" = "$runs" ]
