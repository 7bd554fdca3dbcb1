#!/usr/bin/env bash
# Installs a built tree into a staging prefix and packs it as a Debian package, then runs the
# installed program from each against the independent model, renders the man page with warnings
# on, checks that the package depends on the MPI runtime the program links against, that its
# modulefiles leave the system's folders of /usr off PATH and MANPATH, that lintian finds no
# error, warning or missing hardening in it, and that cpack refuses to make a package without
# dpkg-shlibdeps rather than make one with a short Depends.
# Usage: install_test.sh PYTHON CHECK_RUN MPIEXEC BUILD_DIR [hardened|plain]
# With plain (a build made without the hardening flags, such as a sanitized one) lintian's
# hardening tags are not held against the package.
# Exits 77 (skipped) where the Debian packaging tools are missing.
set -u
python=$1 check_run=$2 mpiexec=$3 build=$4 hardening=${5:-hardened}

skip() {
  echo "skipped: $*"
  exit 77
}
for tool in man dpkg-deb dpkg-shlibdeps cpack lintian; do
  command -v "$tool" >/dev/null ||
    skip "$tool is not installed (Debian packages man-db, dpkg-dev, lintian)"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Runs the worked example with an installed copy of the program.
run_installed() {
  "$python" "$check_run" --nodes 3 --arg=10 --timeout 60 -- "$mpiexec" -n 3 "$1" 10 ||
    fail "the program installed in $2 did not run correctly"
}

echo "== cmake --install into a staging prefix"
cmake --install "$build" --prefix "$tmp/stage" || fail "cmake --install failed"
[ -x "$tmp/stage/bin/range_sum" ] || fail "no bin/range_sum"
run_installed "$tmp/stage/bin/range_sum" "the staging prefix"
page=$tmp/stage/share/man/man1/range_sum.1.gz
if [ -f "$page" ]; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
  for section in SYNOPSIS DESCRIPTION OUTPUT ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^$section" || fail "the man page has no $section"
  done
else
  fail "no share/man/man1/range_sum.1.gz"
fi
grep -q '^License: Expat' "$tmp/stage/share/doc/range-sum/copyright" 2>/dev/null ||
  fail "no licence in share/doc/range-sum/copyright"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$tmp/pkg") >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
deb=$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  # The package that holds the MPI library this build links against must be named.
  library=$(ldd "$build/range_sum" | awk '/libmpi/ {print $3; exit}')
  runtime=$(dpkg -S "$(readlink -f "$library")" 2>/dev/null | head -n 1 | cut -d: -f1)
  [ -n "$runtime" ] || fail "cannot tell which package holds $library"
  [[ ", $depends," == *", $runtime "* || ", $depends," == *", $runtime,"* ]] ||
    fail "the package does not depend on $runtime"
  dpkg-deb -x "$deb" "$tmp/root" || fail "cannot unpack $deb"
  run_installed "$tmp/root/usr/bin/range_sum" "the unpacked package"
  [ -f "$tmp/root/usr/share/man/man1/range_sum.1.gz" ] || fail "the package has no man page"
  [ -f "$tmp/root/usr/share/doc/range-sum/copyright" ] || fail "the package has no copyright file"
  # Its environment modules are for the package's own prefix, /usr, whose folders are the
  # system's: on PATH and in man's search path already, which the modules must leave as they are
  # (Lmod moves a folder that a module prepends to the front, before a site's MPI module's).
  version=$(dpkg-deb -f "$deb" Version)
  modules=$tmp/root/usr/share/modulefiles/range_sum
  for file in "$modules/$version.lua" "$modules/$version"; do
    if [ ! -f "$file" ]; then
      fail "the package has no modulefile ${file#"$tmp/root"}"
    elif ! grep -q '^whatis\|^module-whatis' "$file"; then
      fail "${file#"$tmp/root"} is no modulefile"
    elif grep -E '^[^#-]*(prepend|append)[-_]path' "$file"; then
      fail "${file#"$tmp/root"} puts a system folder on PATH or MANPATH"
    fi
  done
  # Hardening tags are only informational at lintian's default level, so they are asked for.
  lintian --display-info "$deb" >"$tmp/lintian.log" 2>&1
  cat "$tmp/lintian.log"
  rejected='^(E|W): '
  [ "$hardening" = plain ] || rejected+='|^I: [^ ]+ hardening-'
  if grep -E "$rejected" "$tmp/lintian.log" >/dev/null; then
    fail "lintian finds errors, warnings or missing hardening in the package"
  fi
else
  fail "cpack made no .deb"
fi

# Without dpkg-shlibdeps (dpkg-dev not installed) CPack alone would leave the libraries out of
# Depends; a private mount hides it here without touching the machine's packages.
echo "== cpack -G DEB without dpkg-shlibdeps"
: >"$tmp/absent"
# Root in a container may lack the right to mount, even privately.
if unshare -m mount --bind "$tmp/absent" "$tmp/absent" 2>/dev/null; then
  if unshare -m sh -c 'mount --bind "$1" "$(command -v dpkg-shlibdeps)" && cd "$2" &&
      cpack -G DEB -B "$3"' sh "$tmp/absent" "$build" "$tmp/pkg-nodev" >"$tmp/nodev.log" 2>&1; then
    cat "$tmp/nodev.log"
    fail "cpack made a package without dpkg-shlibdeps"
  fi
  ! ls "$tmp"/pkg-nodev/*.deb >/dev/null 2>&1 || fail "a package without its libraries was left"
  # CMake wraps the message's lines.
  tr -s ' \n' '  ' <"$tmp/nodev.log" | grep -q "install Debian's dpkg-dev" ||
    { cat "$tmp/nodev.log"; fail "cpack did not say why it failed"; }
else
  echo "not checked: hiding dpkg-shlibdeps needs a private mount (root, unshare -m)"
fi
exit $failed
