#!/usr/bin/env bash
# Runs the libFuzzer harnesses built by `make fuzz` (tests/fuzz/<name>_fuzz.cpp -> <name>_fuzz).
#
#   scripts/fuzz.sh run NAME [libFuzzer options]   one harness, e.g. `run molden_fuzz -max_total_time=600`;
#                                                  new inputs are kept in $FUZZ_DIR/corpus/NAME
#   scripts/fuzz.sh smoke [SECONDS]                every harness for SECONDS (default 30) on its seeds
#                                                  only, at most FUZZ_JOBS at a time (default: the number
#                                                  of cores); fails when any of them finds a crash.
#                                                  The mutation seed is fixed (FUZZ_SEED, default 1), so a
#                                                  smoke run replays the start of one known sequence and a
#                                                  longer local run with the same seed covers it
#   scripts/fuzz.sh seeds NAME                     prepares and prints the seed directory of NAME
#
# The seeds of NAME are listed in tests/fuzz/NAME.seeds (one path or glob a line; testdata/...
# is below ../shared/testdata or $PRAVIK_TESTDATA, anything else below the project). They are
# linked, not copied, into $FUZZ_DIR/seeds/NAME. Seeds below testdata/external/ (public sample
# files of other projects, outside the project) are left out when that folder is missing; any
# other seed that names no file is an error. Crash inputs go to $FUZZ_DIR/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
case "$FUZZ_DIR" in /*) ;; *) FUZZ_DIR="$root/$FUZZ_DIR" ;; esac
testdata=$(realpath -m "${PRAVIK_TESTDATA:-$root/../shared/testdata}")
bin_dir="$FUZZ_DIR/tests/fuzz"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 PRAVIK_NO_REEXEC=1

die() { echo "fuzz: $*" >&2; exit 1; }

seed_dir() {
  local name=$1 list="$root/tests/fuzz/$1.seeds" dir="$FUZZ_DIR/seeds/$1" line path f n rel
  [ -f "$list" ] || die "no seed list $list"
  rm -rf "$dir" "$dir.absent"
  mkdir -p "$dir"
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    line=$(echo "$line" | xargs)
    [ -z "$line" ] && continue
    case "$line" in
      testdata/*) path="$testdata/${line#testdata/}" ;;
      *) path="$root/$line" ;;
    esac
    n=0
    for f in $path; do
      [ -f "$f" ] || continue
      case "$line" in
        testdata/*) rel="testdata/${f#"$testdata"/}" ;;
        *) rel=${f#"$root"/} ;;
      esac
      ln -sf "$f" "$dir/$(echo "$rel" | tr '/' '_')"
      n=$((n + 1))
    done
    if [ $n -eq 0 ]; then
      case "$line" in
        testdata/external/*) [ -d "$testdata/external" ] || { echo "$line" >> "$dir.absent"; continue; } ;;
      esac
      die "seed $line of $name: no file at $path"
    fi
  done < "$list"
  if [ -f "$dir.absent" ] && [ -z "${quiet_absent:-}" ]; then
    echo "fuzz: $name: $(wc -l < "$dir.absent") seed line(s) of $testdata/external left out: the folder is missing" >&2
  fi
  echo "$dir"
}

harness_binary() {
  [ -x "$bin_dir/$1" ] || die "$bin_dir/$1 is not built (make fuzz)"
  echo "$bin_dir/$1"
}

cmd=${1:-}
shift || true
case "$cmd" in
  seeds)
    [ $# -ge 1 ] || die "usage: fuzz.sh seeds NAME"
    seed_dir "$1"
    ;;
  run)
    [ $# -ge 1 ] || die "usage: fuzz.sh run NAME [libFuzzer options]"
    name=$1
    shift
    bin=$(harness_binary "$name")
    seeds=$(seed_dir "$name")
    mkdir -p "$FUZZ_DIR/corpus/$name" "$FUZZ_DIR/artifacts"
    exec "$bin" -artifact_prefix="$FUZZ_DIR/artifacts/$name-" -close_fd_mask=1 -print_final_stats=1 \
      "$@" "$FUZZ_DIR/corpus/$name" "$seeds"
    ;;
  smoke)
    seconds=${1:-30}
    quiet_absent=1   # the summary line of each harness says it
    jobs=${FUZZ_JOBS:-$(nproc)}
    [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || die "FUZZ_JOBS must be a positive integer, not '$jobs'"
    mkdir -p "$FUZZ_DIR/artifacts" "$FUZZ_DIR/logs"
    names=()
    for src in "$root"/tests/fuzz/*_fuzz.cpp; do names+=("$(basename "$src" .cpp)"); done
    [ ${#names[@]} -gt 0 ] || die "no harness in tests/fuzz"
    for name in "${names[@]}"; do
      bin=$(harness_binary "$name")
      seeds=$(seed_dir "$name")
      corpus="$FUZZ_DIR/smoke/$name"
      rm -rf "$corpus" "$FUZZ_DIR/logs/$name.status"
      mkdir -p "$corpus"
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
      # Each harness leaves its exit status beside its log, so that the pool needs no process ids.
      ( status=0
        "$bin" -seed="${FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -close_fd_mask=1 \
          -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/artifacts/$name-" "$corpus" "$seeds" \
          > "$FUZZ_DIR/logs/$name.log" 2>&1 || status=$?
        echo $status > "$FUZZ_DIR/logs/$name.status" ) &
    done
    wait
    failed=0
    for name in "${names[@]}"; do
      if [ "$(cat "$FUZZ_DIR/logs/$name.status" 2>/dev/null)" = 0 ]; then
        runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$FUZZ_DIR/logs/$name.log" | grep -o '[0-9]*$' || true)
        absent=""
        [ -f "$FUZZ_DIR/seeds/$name.absent" ] &&
          absent=" ($(wc -l < "$FUZZ_DIR/seeds/$name.absent") external seed line(s) left out: $testdata/external is missing)"
        echo "fuzz smoke: $name: ${runs:-?} inputs, no crash$absent"
      else
        failed=$((failed + 1))
        echo "fuzz smoke: $name FAILED (log $FUZZ_DIR/logs/$name.log):"
        grep -E "ERROR|SUMMARY|Test unit written|^ *#[0-9]+ 0x" "$FUZZ_DIR/logs/$name.log" | head -30 || true
      fi
    done
    [ $failed -eq 0 ] || die "$failed harness(es) crashed"
    ;;
  *)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 1
    ;;
esac
