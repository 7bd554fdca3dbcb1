#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses its environment modules there as a user
# of a site would, in a clean login shell (a home of its own, nothing of the caller's environment
# but the launcher's settings): with Lmod the Lua modulefile, then with Environment Modules the
# Tcl one. Each: the tool's own check of the file (Lmod's --checkSyntax, the Tcl file's
# ModulesTest), `module use` and `module load range_sum`, the program and its man page found in
# the prefix and the system's man pages still found, whatis and help naming the build's MPI and
# its launcher, a run under that launcher checked against the independent model, and
# `module unload` leaving PATH as it was and MANPATH without the prefix.
# Lmod is the installed one (Debian's lmod, set up by its login script); Environment Modules,
# which conflicts with Lmod as a Debian package, is the installed one where it is, or else
# unpacked from its Debian package into the build tree and run from there.
# Usage: modules_test.sh PYTHON CHECK_RUN MPIEXEC BUILD_DIR
# Exits 77 (skipped) where Lmod or Environment Modules cannot be had.
set -u
python=$1 check_run=$2 mpiexec=$3 build=$4

skip() {
  echo "skipped: $*"
  exit 77
}
command -v man >/dev/null || skip "man is not installed (Debian package man-db)"
[ -f /usr/share/lmod/lmod/init/bash ] || skip "Lmod is not installed (Debian package lmod)"
command -v tclsh >/dev/null || skip "tclsh is not installed (Debian package tcl)"

# Environment Modules' command, as its package has it or unpacked from that package.
modulecmd=$(ls /usr/lib/*/modulecmd.tcl 2>/dev/null | head -n 1)
if [ -z "$modulecmd" ]; then
  unpacked=$build/environment-modules
  modulecmd=$(ls "$unpacked"/usr/lib/*/modulecmd.tcl 2>/dev/null | head -n 1)
  if [ -z "$modulecmd" ]; then
    rm -rf "$unpacked" "$build/environment-modules.deb"
    mkdir -p "$unpacked"
    (cd "$build" && apt-get download environment-modules >/dev/null 2>&1) &&
      dpkg -x "$build"/environment-modules_*.deb "$unpacked" ||
      skip "Environment Modules could not be had (apt-get download environment-modules)"
    rm -f "$build"/environment-modules_*.deb
    modulecmd=$(ls "$unpacked"/usr/lib/*/modulecmd.tcl 2>/dev/null | head -n 1)
  fi
fi
[ -n "$modulecmd" ] || skip "no modulecmd.tcl in Environment Modules' package"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

echo "== cmake --install into $tmp/prefix"
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null ||
  { echo "cmake --install failed"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
for file in "$version.lua" "$version"; do
  [ -f "$tmp/prefix/share/modulefiles/range_sum/$file" ] ||
    { echo "no share/modulefiles/range_sum/$file"; failed=1; }
done
# The MPI the program links against, as its own library names it (the model of the whatis line).
mpi=$(ldd "$build/range_sum" | awk '$1 ~ /^libmpi(ch)?\.so/ {print $1; exit}')
case "$mpi" in
libmpich*) mpi="MPICH $(mpichversion 2>/dev/null | sed -n 's/^MPICH Version:[[:space:]]*//p')" ;;
libmpi.so*)
  mpi="Open MPI $(ompi_info --parsable 2>/dev/null | sed -n 's/^ompi:version:full://p')"
  ;;
esac
echo "the build's MPI: $mpi, launcher $mpiexec"

# What runs in each login shell, after the tool's set-up; $1 is the tool's own check of the file.
# shellcheck disable=SC2016 # expanded in the login shell
session='
set -u
failed=0
fail() {
  echo "FAILED ($tool): $*"
  failed=1
}
path=$PATH
module use "$prefix/share/modulefiles" || fail "module use"
eval "$1" || fail "$1"
module load range_sum || fail "module load range_sum"
[ "$(command -v range_sum)" = "$prefix/bin/range_sum" ] ||
  fail "range_sum on PATH is $(command -v range_sum), not the one in the prefix"
[ "$(man -w range_sum)" = "$prefix/share/man/man1/range_sum.1.gz" ] ||
  fail "man -w range_sum: $(man -w range_sum 2>&1)"
man -w ls >/dev/null 2>&1 ||
  fail "with range_sum loaded, man finds no page of the system (ls): $MANPATH"
module whatis range_sum 2>&1 | grep -qF "MPI: $mpi, launcher $mpiexec" ||
  fail "whatis does not name $mpi and $mpiexec: $(module whatis range_sum 2>&1)"
module help range_sum 2>&1 | grep -qF "$mpiexec -n 4 range_sum 1000000" ||
  fail "help shows no launch line: $(module help range_sum 2>&1)"
"$python" "$check_run" --nodes 3 --arg=10 --timeout 60 -- "$mpiexec" -n 3 range_sum 10 ||
  fail "range_sum from the module did not run correctly under $mpiexec"
module unload range_sum || fail "module unload range_sum"
[ "$PATH" = "$path" ] || fail "PATH after unload: $PATH; before load: $path"
[[ ":${MANPATH-}:" != *":$prefix/"* ]] || fail "MANPATH after unload: $MANPATH"
man -w ls >/dev/null 2>&1 || fail "after unload, man finds no page of the system (ls)"
[ "$(command -v range_sum)" != "$prefix/bin/range_sum" ] || fail "range_sum still on PATH"
exit $failed
'
# login_shell TOOL CHECK SETUP [NAME=VALUE...]: runs the session in a clean login shell, with these
# variables too, that runs SETUP first.
login_shell() {
  local tool=$1 check=$2 setup=$3 home launcher=()
  shift 3
  home=$(mktemp -d "$tmp/home.XXXXXX")
  # The test environment's settings for the launchers (root, oversubscription, TCP over IPv4)
  # and the sanitizers, where they are set.
  while IFS= read -r -d '' var; do launcher+=("$var"); done < <(env -0 |
    grep -z '^\(OMPI\|PRTE\|ASAN\|LSAN\|UBSAN\)_')
  echo "== $tool"
  (cd "$home" && env -i HOME="$home" USER="$(id -un)" LOGNAME="$(id -un)" SHELL=/bin/bash \
    PATH=/usr/bin:/bin TERM=dumb "${launcher[@]}" tool="$tool" prefix="$tmp/prefix" mpi="$mpi" \
    mpiexec="$mpiexec" python="$python" check_run="$check_run" "$@" \
    bash -l -c "$setup"$'\n'"$session" bash "$check") || failed=1
}
# Debian's Lmod sets itself up for root too only where LMOD_ALLOW_ROOT_USE says so, as it does by
# default; Environment Modules' shell gets no Lmod.
login_shell Lmod "module --checkSyntax load range_sum" : LMOD_ALLOW_ROOT_USE=yes
login_shell "Environment Modules" "module test range_sum" \
  "module() { eval \"\$(tclsh '$modulecmd' bash \"\$@\")\"; }" LMOD_ALLOW_ROOT_USE=no
exit $failed
