#!/usr/bin/env bash
# The closing line of `make test`: how many tests were skipped, why, and where the files of the
# skipped ones come from.
#
#   scripts/test_summary.sh CTEST_OUTPUT
#
# CTEST_OUTPUT is what ctest printed. Tests listed in tests/external_tests.txt (label `external`)
# read public sample files of other projects from ../shared/testdata/external beside the checkout
# (or $PRAVIK_TESTDATA/external) and are skipped when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$1
testdata=${PRAVIK_TESTDATA:-$root/../shared/testdata}
testdata=$(realpath -m "$testdata")
listed=$(grep -v '^#' "$root/tests/external_tests.txt" | grep -c . || true)
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" || true)
n_ext=0
n_other=0
while IFS= read -r name; do
  [ -z "$name" ] && continue
  if grep -qxF -- "$name" "$root/tests/external_tests.txt"; then n_ext=$((n_ext + 1)); else n_other=$((n_other + 1)); fi
done <<< "$skipped"
other=""
[ $n_other -gt 0 ] && other="; $n_other more skipped by the test itself (its reason is in build/Testing/Temporary/LastTest.log)"
if [ $n_ext -gt 0 ]; then
  echo "make test: $n_ext tests skipped: they read public sample files of other projects, which stay outside" \
       "the project and were not found in $testdata/external (tests/data/EXTERNAL.md: where they come from)$other."
else
  echo "make test: no test skipped for want of data (the $listed tests labelled external read" \
       "$testdata/external)$other."
fi
