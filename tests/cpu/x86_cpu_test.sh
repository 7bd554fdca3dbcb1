#!/usr/bin/env bash
# Runs a program under qemu-user with an emulated x86-64 processor model, and checks from qemu's
# log of the code it translated that the block sum ran in the expected version: "default" (the
# baseline x86-64 one) or "avx2". With --model the run's output is also held against the
# end-to-end model, as a one-node run of range_sum with the argument ARG.
# Usage: x86_cpu_test.sh CPU VERSION [--model PYTHON CHECK_RUN ARG] PROGRAM [ARGS...]
# Exits 77 (skipped) where qemu-user for x86-64 is not installed.
set -u
cpu=$1 version=$2
shift 2
model=()
if [ "${1:-}" = --model ]; then
  model=("$2" "$3" --nodes 1 --arg="$4" --timeout 240 --)
  shift 4
fi
qemu=$(command -v qemu-x86_64-static || command -v qemu-x86_64) ||
  { echo "skipped: qemu-user (qemu-x86_64) is not installed"; exit 77; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
"${model[@]}" "$qemu" -cpu "$cpu" -d in_asm -D "$log" "$@"
status=$?
[ $status -eq 0 ] || { echo "the run under qemu -cpu $cpu failed (status $status)"; exit 1; }

# qemu names the function of each block it translates; GCC and clang give the AVX2 clone the
# suffix .avx2, and the default one none or .default.
entered() {
  grep -Eq "^IN: _ZN[0-9A-Za-z_]*add_blockEmm$1\$" "$log"
}
avx2=no default=no
entered '\.avx2' && avx2=yes
entered '(\.default)?' && default=yes
echo "under -cpu $cpu: default version entered: $default, AVX2 version entered: $avx2"
case "$version" in
default) [ $default = yes ] && [ $avx2 = no ] ;;
avx2) [ $avx2 = yes ] && [ $default = no ] ;;
*) echo "unknown version '$version'"; false ;;
esac || { echo "expected only the $version version under -cpu $cpu"; exit 1; }
