# shellcheck shell=bash
# Sourced by run.sh and test.sh: installs what is missing on Debian or Ubuntu, and configures and
# builds range_sum against a chosen MPI. Callers set PROG to their own name for messages.

die() {
  echo "$PROG: $*" >&2
  exit 1
}

# Installs those of the given Debian packages that are not installed yet, saying which. A name
# that an installed package provides counts as installed: a library renamed in a later release
# (libpmix2, libpmix2t64 in Debian 13) keeps its old name as a virtual package.
install_packages() {
  local missing=() pkg present
  present=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}, ${Provides}\n' 2>/dev/null |
    awk '$1 == "ii" { $1 = ""; n = split($0, names, ","); for (i = 1; i <= n; i++) {
      split(names[i], words, " "); if (words[1] != "") print words[1] } }')
  for pkg in "$@"; do
    grep -qxF "$pkg" <<<"$present" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  command -v apt-get >/dev/null || die "missing ${missing[*]}, and there is no apt-get to install them"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "missing ${missing[*]}; install them as root, or install sudo"
    sudo=(sudo)
  fi
  echo "$PROG: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -q >/dev/null || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}" >/dev/null ||
    die "could not install ${missing[*]}"
}

# Installs the compiler, CMake, GoogleTest and Python (the end-to-end tests' model) if missing.
install_build_tools() {
  local pkgs=()
  command -v g++ >/dev/null || pkgs+=(g++)
  command -v cmake >/dev/null || pkgs+=(cmake)
  command -v make >/dev/null || pkgs+=(make)
  command -v python3 >/dev/null || pkgs+=(python3)
  pkgs+=(libgtest-dev)
  install_packages "${pkgs[@]}"
}

# Sets MPI_CMAKE_ARGS for one MPI, installing it first if needed:
#   auto     the mpicxx and mpiexec on PATH, as they are; Debian's Open MPI when there are none
#   openmpi  Debian's Open MPI (mpicxx.openmpi, mpiexec.openmpi)
#   mpich    Debian's MPICH (mpicxx.mpich, mpiexec.mpich)
select_mpi() {
  local name=$1
  if [ "$name" = auto ]; then
    if command -v mpicxx >/dev/null && command -v mpiexec >/dev/null; then
      MPI_CMAKE_ARGS=()
      return 0
    fi
    name=openmpi
  fi
  case "$name" in
  openmpi) install_packages openmpi-bin libopenmpi-dev ;;
  mpich) install_packages mpich libmpich-dev ;;
  *) die "unknown MPI '$name'; choose auto, openmpi or mpich" ;;
  esac
  MPI_CMAKE_ARGS=(-DMPI_CXX_COMPILER="$(command -v "mpicxx.$name")"
    -DMPIEXEC_EXECUTABLE="$(command -v "mpiexec.$name")")
}

# Configures and builds into build/NAME; further arguments go to CMake. SOURCE names another
# CMake project than the top one.
build_tree() {
  local dir=build/$1
  shift
  cmake -S "${SOURCE:-.}" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${MPI_CMAKE_ARGS[@]}" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; die "configuring $dir failed"; }
  cmake --build "$dir" -j "$(nproc)" || die "building $dir failed"
}

# Open MPI refuses root without the first two, and more processes than cores without the next
# (Open MPI 4's name, then that of PRRTE, Open MPI 5's launcher); on a host with IPv4 and IPv6
# Open MPI 5 prints on every process that it cannot pair the IPv6 addresses, unless its TCP
# transport keeps to IPv4. Other MPIs ignore them, and each generation of Open MPI the other's.
export_launch_settings() {
  if [ "$(id -u)" -eq 0 ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  fi
  export OMPI_MCA_rmaps_base_oversubscribe=1 PRTE_MCA_rmaps_default_mapping_policy=:oversubscribe
  export OMPI_MCA_btl_tcp_disable_family=${OMPI_MCA_btl_tcp_disable_family-6}
}
