#!/usr/bin/env bash
# Runs one static check over the sources; any finding fails it.
# Usage: lint.sh clang-tidy|cppcheck|clang-format SOURCE_DIR BUILD_DIR
# Exits 77 (skipped) where the tool is not installed.
set -u
check=$1 source=$2 build=$3
command -v "$check" >/dev/null || { echo "skipped: $check is not installed"; exit 77; }
cd "$source" || exit 1
case "$check" in
clang-tidy)
  # The choice of checks is .clang-tidy's; the compiler flags are the build's own.
  [ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json"; exit 1; }
  # The compiler's own warnings are reported (and fail) as clang-tidy findings, not as errors
  # that a NOLINT could not answer.
  clang-tidy --quiet -p "$build" --extra-arg=-Wno-error src/*.cpp src/core/*.cpp src/node/*.cpp \
    src/run/*.cpp
  ;;
cppcheck)
  # Where cppcheck can be told to follow every branch, it is: by default a newer one stops early
  # in long functions and says so in an "information" line, which is not a finding.
  depth=()
  cppcheck --help 2>/dev/null | grep -q -- '--check-level=' && depth=(--check-level=exhaustive)
  cppcheck --quiet --error-exitcode=1 --std=c++20 --enable=warning,style,performance,portability \
    "${depth[@]}" --inline-suppr --suppress=missingIncludeSystem -I src src
  ;;
clang-format)
  # The tree as it stands, a git clone or not.
  find src tests bench examples \( -name '*.cpp' -o -name '*.hpp' \) -print0 |
    xargs -0 clang-format --dry-run --Werror
  ;;
*)
  echo "unknown check: $check"
  exit 1
  ;;
esac
