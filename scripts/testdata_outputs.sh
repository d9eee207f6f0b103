#!/usr/bin/env bash
# Runs the program on every input file below a folder and keeps what each run printed (clock
# readings masked) with its exit status, one file per input, so that two builds can be compared
# with `diff -r OUT1 OUT2`.
#
#   scripts/testdata_outputs.sh [-j JOBS] [-d DATA] BINARY OUTDIR [OPTION...]
#
#   -j JOBS  runs at a time (default: all cores)
#   -d DATA  the folder of inputs (default ../shared/testdata, or $PRAVIK_TESTDATA)
#
# Every option after OUTDIR is given to each run (for example -v, or -b nao). Runs go on one
# thread, each in a fresh directory, with a limit of 600 s; written files are removed.
set -u

jobs=$(nproc) data=${PRAVIK_TESTDATA:-$(dirname "$0")/../../shared/testdata}
while getopts "j:d:" opt; do
    case $opt in
        j) jobs=$OPTARG ;;
        d) data=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
bin=$(readlink -f "$1") out=$2
shift 2
[ -x "$bin" ] || { echo "testdata_outputs: no program at $1" >&2; exit 2; }
data=$(readlink -f "$data")
mkdir -p "$out"
out=$(readlink -f "$out")

one() {
    local rel=$1 bin=$2 data=$3 out=$4
    shift 4
    local dir name
    dir=$(mktemp -d "${TMPDIR:-/tmp}/tdout.XXXXXX")
    name=$(echo "$rel" | tr '/' '_')
    (cd "$dir" && env -u OMP_NUM_THREADS -u OPENBLAS_NUM_THREADS PRAVIK_NO_REEXEC=1 OMP_NUM_THREADS=1 \
        timeout 600 "$bin" -i "$data/$rel" "$@" </dev/null >raw.txt 2>&1; echo "STATUS $?" >>raw.txt)
    sed -E -e 's/^(> Calculation completed.* on )[0-9]{4}-[0-9]{2}-[0-9]{2}(\. Total time: +)[0-9]+s\.$/\1DATE\2Ts./' \
        -e 's/^(> .*[^ ]) +[0-9]+s$/\1 Ts/' -e 's/^(    (SCC |BOP )?[Tt]ime: +)[0-9]+s$/\1Ts/' \
        -e 's/(Compilation|[0-9]{4}-[A-Z][a-z]{2}-[0-9]{2})$//' "$dir/raw.txt" >"$out/$name.txt"
    rm -rf "$dir"
}
export -f one

(cd "$data" && find . -type f \( -iname '*.fchk' -o -iname '*.fch' -o -iname '*.molden' -o -iname '*.json' \
    -o -iname '*.gms' -o -iname '*.tmol' -o -iname '*.49' -o -iname '*.xyz' -o -iname '*.mol' -o -iname '*.sdf' \
    -o -iname '*.mol2' -o -iname '*.pdb' -o -iname '*.ent' \) ! -path './bench/*' | sed 's|^\./||' | sort) |
    xargs -P "$jobs" -I{} bash -c 'one "$@"' _ {} "$bin" "$data" "$out" "$@"
echo "testdata_outputs: $(ls "$out" | wc -l) runs in $out; status 0: $(grep -l '^STATUS 0$' "$out"/*.txt | wc -l)"
