#!/usr/bin/env bash
# Makes a sysroot of Debian's arm64 MPICH and GoogleTest in DIR, for the cross build that
# cmake/aarch64-linux-gnu.cmake describes, and installs what that build and its tests run on this
# machine if missing: CMake, the cross compiler, qemu-user, Python and the amd64 MPICH launcher.
# The packages are unpacked into DIR, never installed: the arm64 MPI packages cannot be installed
# beside the amd64 ones, and apt would remove the amd64 MPI to make room for them.
# Usage: scripts/arm64_sysroot.sh DIR
set -euo pipefail
# DIR is taken relative to where the script is started.
dir=$(realpath -m "${1:-.}")
nargs=$#
cd "$(dirname "$0")/.."
PROG=arm64_sysroot.sh
. scripts/setup.sh

[ "$nargs" -eq 1 ] || die "usage: scripts/arm64_sysroot.sh DIR"
# What the program and its unit tests are built against; with what these need, as this
# release's packages say, the folder holds a whole arm64 system for qemu (the C and C++ runtimes
# too).
roots=(libmpich-dev libgtest-dev)

# Lets apt see arm64 packages, which apt-get download needs even for packages it never installs.
enable_arm64() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "$PROG: adding arm64 to dpkg's architectures" >&2
    "${sudo[@]}" dpkg --add-architecture arm64
  fi
  if ! apt-cache show libc6:arm64 >/dev/null 2>&1; then
    "${sudo[@]}" apt-get update -q >/dev/null || die "apt-get update failed"
  fi
}

# Prints the arm64 packages to unpack: the given ones and, over and over, the run-time libraries
# they depend on (Multi-Arch: same, section libs), as this release's packages say. Tools and data
# (the compilers, MPICH's launcher) are this machine's own, and the development files of the
# libraries' own dependencies are not needed. Of alternatives the first is taken, and of a
# virtual package its first arm64 provider.
arm64_closure() {
  local todo=("$@") seen=" " next pkg
  while [ ${#todo[@]} -gt 0 ]; do
    for pkg in "${todo[@]}"; do seen+="$pkg "; done
    mapfile -t next < <(
      apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "${todo[@]/%/:arm64}" | awk '
        function take() { if (pick == "" && cand != "") pick = cand; cand = "" }
        function close_group() { take(); if (pick != "") print pick; pick = ""; open = 0 }
        /^[^ ]/ { if (open) close_group(); next }
        /^ [ |][A-Za-z]*Depends: / {
          if (open && !more) close_group(); else take()
          open = 1; more = substr($0, 2, 1) == "|"
          virtual = $2 ~ /^</; cand = virtual ? "" : $2
          next
        }
        /^    / { if (virtual && cand == "" && $1 ~ /:arm64$/) cand = $1 }
        END { if (open) close_group() }' | sed 's/:arm64$//' | sort -u |
        while read -r pkg; do [[ "$seen" == *" $pkg "* ]] || echo "$pkg"; done)
    todo=()
    [ ${#next[@]} -gt 0 ] || break
    mapfile -t todo < <(apt-cache show --no-all-versions "${next[@]/%/:arm64}" | awk '
      /^Package: / { name = $2; same = 0; libs = 0 }
      /^Multi-Arch: same$/ { same = 1 }
      /^Section: libs$/ { libs = 1 }
      /^$/ { if (same && libs) print name; name = "" }
      END { if (name != "" && same && libs) print name }' | sort -u)
  done
  # shellcheck disable=SC2086
  printf '%s\n' $seen | sort
}

install_packages cmake make python3 g++-aarch64-linux-gnu qemu-user-static mpich
stamp=$dir/.packages
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "${roots[*]}" ]; then
  exit 0
fi
enable_arm64
mapfile -t packages < <(arm64_closure "${roots[@]}")
[ ${#packages[@]} -gt ${#roots[@]} ] || die "cannot tell what arm64 ${roots[*]} depend on"
rm -rf "$dir"
mkdir -p "$dir/debs"
echo "$PROG: unpacking arm64 ${packages[*]} into $dir" >&2
(cd "$dir/debs" && apt-get download -q "${packages[@]/%/:arm64}") >"$dir/download.log" 2>&1 ||
  { cat "$dir/download.log" >&2; die "could not download the arm64 packages"; }
for deb in "$dir"/debs/*.deb; do
  dpkg -x "$deb" "$dir"
done
rm -rf "$dir/debs"
# A merged-/usr release's packages put the libraries and the loader under usr/ alone; the loader
# is still named by its path in /lib, which such a system links to usr/lib.
[ -e "$dir/lib" ] || ln -s usr/lib "$dir/lib"
printf '%s\n' "${roots[*]}" "${packages[*]}" >"$stamp"
