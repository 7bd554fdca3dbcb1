#!/usr/bin/env bash
# Runs a program on an x86-64 processor, and checks which version of the block sum it ran in:
# "default" (the baseline x86-64 one), "avx2" or "avx512f". CPU is "native", this machine's own
# processor, watched by TRACER (trace_entries) with a breakpoint on each version, or a comma-
# separated list of qemu-user's processor models, of which the first that the installed qemu
# knows is emulated and its log of the code it translated read. VERSION "cpuinfo" is the one that
# /proc/cpuinfo's flags call for. With --model the run's output is also held against the
# end-to-end model, as a one-node run of range_sum with the argument ARG.
# Usage: x86_cpu_test.sh TRACER CPU VERSION [--model PYTHON CHECK_RUN ARG] PROGRAM [ARGS...]
# Exits 77 (skipped) where qemu-user for x86-64 is not installed, or where this machine does not
# let a process trace its child.
set -u
tracer=$1 cpu=$2 version=$3
shift 3
model=()
if [ "${1:-}" = --model ]; then
  model=("$2" "$3" --nodes 1 --arg="$4" --timeout 240 --)
  shift 4
fi

if [ "$version" = cpuinfo ]; then
  flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  case "$flags" in
  *" avx512f "*) version=avx512f ;;
  *" avx2 "*) version=avx2 ;;
  *) version=default ;;
  esac
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ "$cpu" = native ]; then
  "$tracer" "$log" -- true
  [ $? -ne 125 ] || { echo "skipped: this machine does not let a process trace its child"; exit 77; }
  # Every version of the block sum that the program holds, by its address in the file.
  breakpoints=()
  while read -r address type name; do
    case "$type" in
    t | T) breakpoints+=("$name=$address") ;;
    esac
  done < <(nm "$1" | grep -E ' _ZN[0-9A-Za-z_]*add_blockEmm(\.[a-z0-9]+)?$' | grep -v '\.resolver$')
  [ ${#breakpoints[@]} -gt 1 ] || { echo "no versions of the block sum found in $1"; exit 1; }
  run=("$tracer" "$log" "${breakpoints[@]}" --)
  where="this machine's processor"
else
  qemu=$(command -v qemu-x86_64-static || command -v qemu-x86_64) ||
    { echo "skipped: qemu-user (qemu-x86_64) is not installed"; exit 77; }
  known=$("$qemu" -cpu help)
  emulated=
  IFS=, read -ra models <<<"$cpu"
  for candidate in "${models[@]}"; do
    if grep -Eq "(^|[[:space:]])$candidate([[:space:]]|$)" <<<"$known"; then
      emulated=$candidate
      break
    fi
  done
  [ -n "$emulated" ] || { echo "qemu ($qemu) knows none of the models $cpu"; exit 1; }
  # qemu warns on standard error of every feature of the model that it cannot emulate (Haswell's
  # transactional memory, for one), which the end-to-end model would take for the program's
  # words; such features are turned off, and qemu would not have emulated them anyway.
  while read -r feature; do
    emulated+=",-$feature"
  done < <("$qemu" -cpu "$emulated" "$(type -P true)" 2>&1 |
    sed -n "s/.*TCG doesn't support requested feature: [^ ]*\.\([A-Za-z0-9_-]*\) \[bit.*/\1/p" |
    sort -u)
  run=("$qemu" -cpu "$emulated" -d in_asm -D "$log")
  where="-cpu $emulated"
fi

"${model[@]}" "${run[@]}" "$@"
status=$?
[ $status -eq 0 ] || { echo "the run on $where failed (status $status)"; exit 1; }

# The log names each function entered: qemu every block it translates, the tracer each function
# whose breakpoint was hit. GCC and clang give the AVX2 version the suffix .avx2, the AVX-512 one
# .avx512f, and the default one none or .default.
entered() {
  grep -Eq "^IN: _ZN[0-9A-Za-z_]*add_blockEmm$1\$" "$log"
}
found=()
entered '(\.default)?' && found+=(default)
entered '\.avx2' && found+=(avx2)
entered '\.avx512f' && found+=(avx512f)
echo "on $where: versions of the block sum entered: ${found[*]:-none}"
case "$version" in
default | avx2 | avx512f) [ "${found[*]:-}" = "$version" ] ||
  { echo "expected only the $version version on $where"; exit 1; } ;;
*) echo "unknown version '$version'"; exit 1 ;;
esac
