#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses its environment modules there as a user
# of a site would, in a clean login shell (a home of its own, nothing of the caller's environment
# but the launcher's settings): with Lmod the Lua modulefile, then with Environment Modules the
# Tcl one. Each: the tool's own check of the file (Lmod's --checkSyntax, the Tcl file's
# ModulesTest), `module use` and `module load range_sum`, the program and its man page found in
# the prefix and the system's man pages still found, whatis and help naming the build's MPI and
# its launcher, a run under that launcher checked against the independent model, and
# `module unload` leaving PATH as it was and MANPATH without the prefix.
# Then a site's own MPI module (made here in both formats, its mpiexec a wrapper of the build's
# launcher): loaded before range_sum's, the site's mpiexec stays first on PATH, for an install to
# a private prefix and for one to /usr as the Debian package's (whose module must leave PATH
# alone); and with range_sum's module tied to it by RANGE_SUM_MODULE_MPI (a tree of the test's
# own, configured for the modulefiles alone), required or loaded by RANGE_SUM_MODULE_MPI_LOAD,
# with the site's module loaded first, not loaded, and not there at all. That tree's
# MPIEXEC_EXECUTABLE is an alternatives link of the test's own, switched to another launcher
# before the install: the modulefiles name the one it led to when the tree was configured.
# Lmod is the installed one (Debian's lmod, set up by its login script); Environment Modules,
# which conflicts with Lmod as a Debian package, is the installed one where it is, or else
# unpacked into the build tree from its Debian package, which test.sh's install step downloads
# into build/downloads of the sources (RANGE_SUM_DOWNLOADS names another folder): the test itself
# needs no network.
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
    downloads=${RANGE_SUM_DOWNLOADS:-$(sed -n 's/^CMAKE_HOME_DIRECTORY:[A-Z]*=//p' \
      "$build/CMakeCache.txt")/build/downloads}
    deb=$(ls "$downloads"/environment-modules_*.deb 2>/dev/null | tail -n 1)
    [ -n "$deb" ] || skip "Environment Modules' package is not in $downloads (test.sh's" \
      "install step downloads it there: apt-get download environment-modules)"
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    dpkg -x "$deb" "$unpacked" || skip "dpkg -x could not unpack $deb"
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
# A site's MPI module in both formats, whose bin holds an mpiexec that starts the build's.
site=$tmp/site
mkdir -p "$site/bin" "$site/modulefiles/sitempi"
printf '#!/bin/sh\nexec %q "$@"\n' "$mpiexec" >"$site/bin/mpiexec"
chmod +x "$site/bin/mpiexec"
printf 'prepend_path("PATH", "%s")\n' "$site/bin" >"$site/modulefiles/sitempi/1.0.lua"
printf '#%%Module1.0\nprepend-path PATH {%s}\n' "$site/bin" >"$site/modulefiles/sitempi/1.0"

echo "== the modulefiles for /usr, as the Debian package has them, under a DESTDIR"
DESTDIR=$tmp/root cmake --install "$build" --prefix /usr --component modulefiles >/dev/null ||
  { echo "cmake --install --component modulefiles failed"; exit 1; }

# The launcher the modulefiles must name: the build's, followed through Debian's alternatives
# (/usr/bin/mpiexec -> /etc/alternatives/mpiexec -> /usr/bin/mpiexec.openmpi) and no further.
named=$mpiexec
while [ -L "$named" ]; do
  target=$(readlink "$named")
  [[ "$target" == /* ]] || target=$(dirname "$named")/$target
  [[ "$target" == /etc/alternatives/* || "$named" == /etc/alternatives/* ]] || break
  named=$target
done
echo "the build's MPI: $mpi, launcher $mpiexec, named as $named"

# A tree of the test's own, from the same sources and for the same MPI, configured for the
# modulefiles alone: RANGE_SUM_MODULE_MPI=sitempi, and MPIEXEC_EXECUTABLE an alternatives link
# (bin/mpiexec -> alternatives/mpiexec -> the build's launcher), which is switched to another
# launcher before each install, as update-alternatives would. Each install goes into a prefix
# that holds the build's program too.
echo "== RANGE_SUM_MODULE_MPI=sitempi, required and loaded, in a tree of the test's own"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
side=(-S "$(cache CMAKE_HOME_DIRECTORY)" -B "$tmp/side")
for name in CMAKE_TOOLCHAIN_FILE RANGE_SUM_SYSROOT CMAKE_CXX_COMPILER MPI_CXX_COMPILER MPI_HOME; do
  value=$(cache "$name")
  [ -z "$value" ] || side+=("-D$name=$value")
done
alternatives=$tmp/alternatives
mkdir -p "$alternatives/bin" "$alternatives/etc"
ln -s "$alternatives/etc/mpiexec" "$alternatives/bin/mpiexec"
side+=(-DBUILD_TESTING=OFF -DRANGE_SUM_BENCHMARKS=OFF -DRANGE_SUM_MODULE_MPI=sitempi
  "-DMPIEXEC_EXECUTABLE=$alternatives/bin/mpiexec" "-DRANGE_SUM_ALTERNATIVES_DIR=$alternatives/etc")
# way|RANGE_SUM_MODULE_MPI_LOAD|the Lua line|the Tcl line
for case in 'required|OFF|prereq("sitempi")|prereq {sitempi}' \
  'load|ON|depends_on("sitempi")|module load {sitempi}'; do
  IFS='|' read -r way load lua tcl <<<"$case"
  ln -sfn "$named" "$alternatives/etc/mpiexec"
  cmake "${side[@]}" "-DRANGE_SUM_MODULE_MPI_LOAD=$load" >"$tmp/side.log" 2>&1 ||
    { cat "$tmp/side.log"; echo "the test's own tree did not configure"; exit 1; }
  ln -sfn /usr/bin/mpiexec.another-mpi "$alternatives/etc/mpiexec"
  cmake --install "$build" --prefix "$tmp/$way" >/dev/null &&
    cmake --install "$tmp/side" --prefix "$tmp/$way" --component modulefiles >/dev/null ||
    { echo "the install into $tmp/$way failed"; exit 1; }
  files=$tmp/$way/share/modulefiles/range_sum/$version
  grep -qxF "$lua" "$files.lua" || { echo "FAILED: $way: no $lua in $files.lua"; failed=1; }
  grep -qxF "$tcl" "$files" || { echo "FAILED: $way: no $tcl in $files"; failed=1; }
  for file in "$files.lua" "$files"; do
    grep -qF "MPI: $mpi, launcher $named\"" "$file" && ! grep -q another-mpi "$file" ||
      { echo "FAILED: $way: $file does not name $named alone:"; grep -F MPI: "$file"; failed=1; }
  done
done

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
module whatis range_sum 2>&1 | grep -qF "MPI: $mpi, launcher $named" ||
  fail "whatis does not name $mpi and $named: $(module whatis range_sum 2>&1)"
module help range_sum 2>&1 | grep -qF "$named -n 4 range_sum 1000000" ||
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
# What runs in each login shell for the site's MPI module; $1 is what the tool does with a
# prerequisite that is there but not loaded: refuses (Lmod) or loads (Environment Modules, by its
# automatic handling of requirements, which MODULES_AUTO_HANDLING=0 turns off).
# shellcheck disable=SC2016 # expanded in the login shell
site_session='
set -u
failed=0
fail() {
  echo "FAILED ($tool): $*"
  failed=1
}
start=$PATH
site_mpiexec=$site/bin/mpiexec
loaded() { module -t list 2>&1 | grep -qx "sitempi/1.0"; }
# load_range_sum: module load range_sum, its messages in $said and its status in $status (not in
# a subshell, whose changes to the environment would be lost).
load_range_sum() {
  module load range_sum >"$HOME/said" 2>&1
  status=$?
  said=$(cat "$HOME/said")
}
# refused PREFIX WHY: the load failed, naming the site module, and left nothing loaded.
refused() {
  [ "$status" -ne 0 ] || fail "range_sum loaded $2: $said"
  [[ "$said" == *sitempi* ]] || fail "the refusal ($2) does not name sitempi: $said"
  [ "$(command -v range_sum)" != "$1/bin/range_sum" ] || fail "range_sum on PATH after the refusal"
  module purge >/dev/null 2>&1
  [ "$PATH" = "$start" ] || fail "PATH after the refusal and a purge: $PATH, at the start: $start"
}

# The site module first, then range_sum from a private prefix and from /usr (as packaged), and
# then the other way round.
for modules in "$prefix/share/modulefiles" "$usr/share/modulefiles"; do
  module use "$site/modulefiles"
  module use "$modules"
  module load sitempi || fail "module load sitempi"
  [ "$(command -v mpiexec)" = "$site_mpiexec" ] ||
    fail "the site module does not put its mpiexec first: $(command -v mpiexec)"
  path=$PATH
  module load range_sum || fail "module load range_sum from $modules"
  [ "$(command -v mpiexec)" = "$site_mpiexec" ] ||
    fail "range_sum from $modules after the site module: mpiexec is $(command -v mpiexec)"
  if [ "$modules" = "$usr/share/modulefiles" ]; then
    [ "$PATH" = "$path" ] || fail "range_sum for /usr changed PATH from $path to $PATH"
  else
    [ "$(command -v range_sum)" = "$prefix/bin/range_sum" ] ||
      fail "range_sum on PATH is $(command -v range_sum), not the prefix'"'"'s"
  fi
  module unload range_sum || fail "module unload range_sum"
  [ "$PATH" = "$path" ] || fail "PATH after unloading range_sum from $modules: $PATH"
  module purge >/dev/null 2>&1
  # And the other way round: range_sum'"'"'s module first, the site module after it.
  module load range_sum || fail "module load range_sum from $modules"
  module load sitempi || fail "module load sitempi after range_sum"
  [ "$(command -v mpiexec)" = "$site_mpiexec" ] ||
    fail "the site module after range_sum from $modules: mpiexec is $(command -v mpiexec)"
  [ "$modules" = "$usr/share/modulefiles" ] ||
    [ "$(command -v range_sum)" = "$prefix/bin/range_sum" ] ||
    fail "range_sum on PATH is $(command -v range_sum), not the prefix'"'"'s"
  module purge >/dev/null 2>&1
  module unuse "$modules"
  module unuse "$site/modulefiles"
done
[ "$PATH" = "$start" ] || fail "PATH after the site module and range_sum: $PATH"
PATH=$start

# Required (RANGE_SUM_MODULE_MPI=sitempi): not loaded, loaded first, and not there at all.
module use "$site/modulefiles"
module use "$required/share/modulefiles"
load_range_sum
if [ "$1" = refuses ]; then
  refused "$required" "with sitempi not loaded"
else
  [ "$status" -eq 0 ] && loaded || fail "the prerequisite was not loaded with range_sum: $said"
  [ "$(command -v mpiexec)" = "$site_mpiexec" ] || fail "mpiexec is $(command -v mpiexec)"
  module purge >/dev/null 2>&1
  MODULES_AUTO_HANDLING=0 load_range_sum
  refused "$required" "with sitempi not loaded, MODULES_AUTO_HANDLING=0"
fi
module load sitempi || fail "module load sitempi"
load_range_sum
[ "$status" -eq 0 ] || fail "range_sum did not load after sitempi: $said"
[ "$(command -v range_sum)" = "$required/bin/range_sum" ] ||
  fail "range_sum on PATH is $(command -v range_sum), not the prefix'"'"'s"
[ "$(command -v mpiexec)" = "$site_mpiexec" ] || fail "mpiexec is $(command -v mpiexec)"
"$python" "$check_run" --nodes 2 --arg=10 --timeout 60 -- mpiexec -n 2 range_sum 10 ||
  fail "range_sum did not run correctly under the site module'"'"'s mpiexec"
module unload range_sum || fail "module unload range_sum"
loaded || fail "unloading range_sum unloaded the site module that was loaded first"
module purge >/dev/null 2>&1
module unuse "$site/modulefiles"
load_range_sum
refused "$required" "with no sitempi module there"
module unuse "$required/share/modulefiles"

# Loaded (RANGE_SUM_MODULE_MPI_LOAD=ON): with range_sum and unloaded with it, kept when it was
# loaded first, and a failure where it is not there.
module use "$site/modulefiles"
module use "$load/share/modulefiles"
path=$PATH
load_range_sum
[ "$status" -eq 0 ] && loaded || fail "range_sum did not load sitempi: $said"
[ "$(command -v mpiexec)" = "$site_mpiexec" ] || fail "mpiexec is $(command -v mpiexec)"
[ "$(command -v range_sum)" = "$load/bin/range_sum" ] ||
  fail "range_sum on PATH is $(command -v range_sum), not the prefix'"'"'s"
module unload range_sum || fail "module unload range_sum"
! loaded || fail "sitempi, loaded by range_sum alone, stayed after its unload"
[ "$PATH" = "$path" ] || fail "PATH after unload: $PATH; before load: $path"
module load sitempi || fail "module load sitempi"
load_range_sum
[ "$status" -eq 0 ] || fail "range_sum did not load after sitempi: $said"
module unload range_sum || fail "module unload range_sum"
loaded || fail "unloading range_sum unloaded the site module that was loaded first"
module purge >/dev/null 2>&1
module unuse "$site/modulefiles"
load_range_sum
refused "$load" "with no sitempi module there"
exit $failed
'
# login_shell TOOL CHECK SETUP [NAME=VALUE...]: runs the session in a clean login shell, with these
# variables too, that runs SETUP first (SESSION=TEXT among them: that session in place of the
# first).
login_shell() {
  local tool=$1 check=$2 setup=$3 home launcher=() script=$session
  shift 3
  if [[ "${1-}" == SESSION=* ]]; then
    script=${1#SESSION=}
    shift
  fi
  home=$(mktemp -d "$tmp/home.XXXXXX")
  # The test environment's settings for the launchers (root, oversubscription, TCP over IPv4)
  # and the sanitizers, where they are set.
  while IFS= read -r -d '' var; do launcher+=("$var"); done < <(env -0 |
    grep -z '^\(OMPI\|PRTE\|ASAN\|LSAN\|UBSAN\)_')
  echo "== $tool"
  (cd "$home" && env -i HOME="$home" USER="$(id -un)" LOGNAME="$(id -un)" SHELL=/bin/bash \
    PATH=/usr/bin:/bin TERM=dumb "${launcher[@]}" tool="$tool" prefix="$tmp/prefix" mpi="$mpi" \
    mpiexec="$mpiexec" named="$named" python="$python" check_run="$check_run" site="$tmp/site" \
    usr="$tmp/root/usr" required="$tmp/required" load="$tmp/load" "$@" \
    bash -l -c "$setup"$'\n'"$script" bash "$check") || failed=1
}
# Debian's Lmod sets itself up for root too only where LMOD_ALLOW_ROOT_USE says so, as it does by
# default; Environment Modules' shell gets no Lmod.
lmod=: em="module() { eval \"\$(tclsh '$modulecmd' bash \"\$@\")\"; }"
login_shell Lmod "module --checkSyntax load range_sum" "$lmod" LMOD_ALLOW_ROOT_USE=yes
login_shell "Environment Modules" "module test range_sum" "$em" LMOD_ALLOW_ROOT_USE=no
login_shell "Lmod, the site's MPI module" refuses "$lmod" SESSION="$site_session" \
  LMOD_ALLOW_ROOT_USE=yes
login_shell "Environment Modules, the site's MPI module" loads "$em" SESSION="$site_session" \
  LMOD_ALLOW_ROOT_USE=no
exit $failed
