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
# What the program and its unit tests link against, and what those libraries need at run time
# (the C and C++ runtimes too, so that qemu finds a whole arm64 system under DIR).
packages=(libmpich-dev libmpich12 libhwloc15 libucx0 libgfortran5 libnuma1 libibverbs1 librdmacm1
  libnl-3-200 libnl-route-3-200 libudev1 zlib1g libc6 libgcc-s1 libstdc++6 libgtest-dev)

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

install_packages cmake make python3 g++-aarch64-linux-gnu qemu-user-static mpich
stamp=$dir/.packages
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi
enable_arm64
rm -rf "$dir"
mkdir -p "$dir/debs"
echo "$PROG: unpacking arm64 ${packages[*]} into $dir" >&2
(cd "$dir/debs" && apt-get download -q "${packages[@]/%/:arm64}") >"$dir/download.log" 2>&1 ||
  { cat "$dir/download.log" >&2; die "could not download the arm64 packages"; }
for deb in "$dir"/debs/*.deb; do
  dpkg -x "$deb" "$dir"
done
rm -rf "$dir/debs"
echo "${packages[*]}" >"$stamp"
