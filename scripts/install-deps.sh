#!/usr/bin/env bash
# Installs the Debian packages of one set; quiet and quick when all are present.
#
#   scripts/install-deps.sh run     what building and running the program needs (`make run`)
#   scripts/install-deps.sh test    the run set, GoogleTest, the tools of the black-box tests and the
#                                   clang fuzzing runtimes (`make test`, `make fuzz`)
#   scripts/install-deps.sh bench   the run set and Google Benchmark (`make bench`)
set -euo pipefail
run=(cmake ninja-build g++ make libopenblas-dev libopenblas0-openmp)
# strace and bsdutils (`script`): black-box tests of process start-up and of the progress line on a
# terminal; clang, libclang-rt-14-dev (libFuzzer, sanitizer runtimes), libomp-14-dev: fuzz harnesses.
test=(googletest libgtest-dev libgmock-dev strace bsdutils clang libclang-rt-14-dev libomp-14-dev)
bench=(libbenchmark-dev)
case "${1:-}" in
  run) pkgs=("${run[@]}") ;;
  test) pkgs=("${run[@]}" "${test[@]}") ;;
  bench) pkgs=("${run[@]}" "${bench[@]}") ;;
  *) echo "usage: install-deps.sh run|test|bench" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q >/dev/null || true
$SUDO apt-get install -y -q "${missing[@]}" >/dev/null
