#!/usr/bin/env bash
# Runs a command (./test.sh by default) in a fresh clone of this project inside a minimal Debian
# root of the given release (bookworm, trixie, ...), as on a newcomer's machine of that release.
# Usage: scripts/debian_root.sh [--fresh] RELEASE [COMMAND [ARG...]]
#   --fresh  make a new root for this run alone and delete it afterwards; otherwise the root is
#            kept in $RANGE_SUM_ROOTS/RELEASE (default /var/cache/range_sum/roots), with what the
#            command installed into it, for the next run (one run at a time: a lock).
# The root is made by `debootstrap --variant=minbase` from the Debian archive this machine's apt
# already uses (DEBIAN_MIRROR=URL names another), with git added. Each run clones the committed
# HEAD of this checkout into /root/range_sum in the root (uncommitted changes are not in it), and
# runs COMMAND there as root with a clean environment. The root gets its own mount namespace, so
# what is mounted for it (itself on itself, /proc, /sys, /dev, a fresh /dev/shm) is gone with it;
# it shares the machine's network, so it gets the machine's /etc/hosts and /etc/resolv.conf.
# Every process left in the root is killed when the command ends, and on SIGINT/SIGTERM (the
# command gets the signal first, and 30 s to end). Exits with the command's status, or 128 plus
# the signal's number when interrupted. Needs root.
set -euo pipefail
# All of it is read before any of it runs, so that a checkout changed during a long run does not
# change the script under its feet.
{
# The part that runs in the root's own mount namespace: mounts what the root needs, then becomes
# the command, chrooted.
if [ "${1:-}" = --inside ]; then
  root=$2 workdir=$3
  shift 3
  # ip netns needs / to be a mount point; hwloc (and so Open MPI) reads the topology in /sys.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
  exec chroot "$root" /usr/bin/env -i HOME=/root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c 'cd "$0" && exec "$@"' "$workdir" "$@"
fi

top=$(cd "$(dirname "$0")/.." && pwd)
PROG=debian_root.sh
. "$top/scripts/setup.sh"

usage() {
  echo "usage: scripts/debian_root.sh [--fresh] RELEASE [COMMAND [ARG...]]" >&2
  exit 2
}
fresh=
[ "${1:-}" = --fresh ] && { fresh=1; shift; }
[ $# -ge 1 ] || usage
release=$1
shift
[[ "$release" =~ ^[a-z][a-z0-9-]*$ ]] || usage
[ $# -gt 0 ] || set -- ./test.sh
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"

# The first deb URI that this machine's apt takes its own release from: the Debian archive in use
# here, whatever release the root is to be.
machine_archive() {
  local codename file
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 1
  {
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      # deb [options] URI SUITE COMPONENT...
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
        awk -v want="$codename" '$1 == "deb" && $3 == want { print $2 }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      # deb822 stanzas: Types, URIs, Suites (and Enabled), fields case-insensitive, values
      # continued on lines that start with a blank.
      awk -v want="$codename" '
        function flush(  n, i, s, u) {
          if (types ~ /(^| )deb( |$)/ && enabled != "no") {
            n = split(suites, s, " ")
            for (i = 1; i <= n; i++)
              if (s[i] == want) { split(uris, u, " "); print u[1]; break }
          }
          types = uris = suites = key = ""; enabled = "yes"
        }
        BEGIN { enabled = "yes" }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ {
          if (key == "types") types = types " " $0
          else if (key == "uris") uris = uris " " $0
          else if (key == "suites") suites = suites " " $0
          next
        }
        {
          key = tolower(substr($0, 1, index($0, ":") - 1))
          value = substr($0, index($0, ":") + 1)
          gsub(/^[ \t]+|[ \t]+$/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "enabled") enabled = tolower(value)
        }
        END { flush() }' "$file"
    done
  } | head -n 1 | grep .
}

install_packages debootstrap
mirror=${DEBIAN_MIRROR:-$(machine_archive)} ||
  die "cannot tell which Debian archive this machine's apt uses; set DEBIAN_MIRROR=URL"

roots=${RANGE_SUM_ROOTS:-/var/cache/range_sum/roots}
mkdir -p "$roots"
if [ -n "$fresh" ]; then
  root=$(mktemp -d "$roots/$release.fresh.XXXXXX")
else
  root=$roots/$release
  exec 9>"$roots/$release.lock"
  # Polled, so that no waiting flock outlives this script when it is stopped.
  if ! flock -n 9; then
    echo "$PROG: waiting for the other run in $root to end" >&2
    until flock -n 9; do sleep 2; done
  fi
fi

# The processes whose root is the Debian root (or a folder in it), whatever namespaces they made
# since: the root's mount namespace and its tests' own ones keep the root's path as theirs.
root_processes() {
  local dir pid target
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    target=$(readlink "$dir/root" 2>/dev/null) || continue
    [[ "$target" == "$root" || "$target" == "$root"/* ]] && echo "$pid"
  done
  return 0
}

# Kills every process left in the root, until none is left.
kill_root_processes() {
  local pids names tries=0
  pids=$(root_processes)
  [ -n "$pids" ] || return 0
  names=$(for pid in $pids; do cat "/proc/$pid/comm" 2>/dev/null; done | sort | uniq -c |
    awk '{printf "%s%s (%s)", sep, $2, $1; sep = ", "}')
  echo "$PROG: killing what was left running in the root: $names" >&2
  while [ -n "$pids" ] && [ $tries -lt 100 ]; do
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
    pids=$(root_processes)
    tries=$((tries + 1))
  done
  [ -z "$pids" ] || echo "$PROG: could not kill $pids" >&2
}

# Mount points at or below the folder given, as this machine's mount namespace sees them.
mounts_under() {
  awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo
}

stage='' interrupted='' watchdog=''
# Runs "$@" in a mount namespace of its own (its mounts do not outlive it, nor leak out) and in a
# process group of its own, to which SIGINT and SIGTERM are forwarded; returns its status.
run_stage() {
  local status
  set -m
  unshare --mount --propagation slave -- "$@" </dev/null 9>&- &
  stage=$!
  set +m
  while :; do
    status=0
    wait "$stage" || status=$?
    kill -0 "$stage" 2>/dev/null || break
  done
  stage=
  return "$status"
}

on_signal() {
  local signal=$1
  [ -n "$interrupted" ] || interrupted=$signal
  if [ -z "$stage" ]; then
    exit $((128 + $(kill -l "$signal")))
  fi
  echo "$PROG: SIG$signal: stopping the command in the root" >&2
  kill -"$signal" -- "-$stage" 2>/dev/null || true
  if [ -z "$watchdog" ]; then
    # Its sleep ends with it, so that nothing of this script outlives it.
    (
      trap 'kill "$nap" 2>/dev/null; exit' TERM
      sleep 30 &
      nap=$!
      wait "$nap" && kill -KILL -- "-$stage"
    ) 2>/dev/null 9>&- &
    watchdog=$!
  fi
}

cleanup() {
  local status=$? left
  trap - EXIT INT TERM
  [ -z "$stage" ] || kill -KILL -- "-$stage" 2>/dev/null || true
  [ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null || true
  kill_root_processes
  left=$(mounts_under "$root")
  if [ -n "$left" ]; then
    echo "$PROG: still mounted: $left" >&2
    status=1
  elif [ -n "$fresh" ]; then
    rm -rf --one-file-system "$root"
  fi
  rm -rf --one-file-system "$root.new" 2>/dev/null || true
  if [ -n "$interrupted" ]; then
    status=$((128 + $(kill -l "$interrupted")))
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# Runs COMMAND... in the root, in folder DIR: in_root DIR COMMAND...
in_root() {
  local dir=$1
  shift
  # The machine's network is the root's: its names and its resolver.
  rm -f "$root/etc/hosts" "$root/etc/resolv.conf"
  cp /etc/hosts "$root/etc/hosts"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  run_stage "$BASH" "$top/scripts/debian_root.sh" --inside "$root" "$dir" "$@"
}

stamp=$root/.range_sum-root
if [ ! -f "$stamp" ]; then
  # A root that was never finished is made again from the start.
  kill_root_processes
  [ -z "$(mounts_under "$root")" ] || die "$root has mounts of its own; unmount them first"
  rm -rf --one-file-system "$root" "$root.new"
  echo "$PROG: making a $release root in $root from $mirror" >&2
  start=$SECONDS
  mkdir -p "$root.new"
  # debootstrap mounts /proc and /sys in the new root itself: its own mount namespace keeps
  # them from outliving it.
  if ! run_stage debootstrap --variant=minbase "$release" "$root.new" "$mirror" \
      >"$root.new.log" 2>&1; then
    [ -n "$interrupted" ] && exit 1
    tail -n 20 "$root.new.log" >&2
    die "debootstrap failed (log: $root.new.log)"
  fi
  mv "$root.new" "$root"
  # The packages that apt downloads are not kept: they would double the root's size.
  echo 'APT::Keep-Downloaded-Packages "false";' \
    >"$root/etc/apt/apt.conf.d/90range_sum-no-cache"
  in_root / sh -c 'apt-get update -q >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q git >/dev/null' ||
    die "could not install git in the root"
  echo "made by debootstrap --variant=minbase $release from $mirror, $(date -u +%FT%TZ)" >"$stamp"
  rm -f "$root.new.log"
  echo "$PROG: made the root in $((SECONDS - start)) s ($(du -sh --one-file-system "$root" | cut -f1))" >&2
fi

# A fresh clone of what is committed here, for each run.
head=$(git -C "$top" rev-parse HEAD)
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
  echo "$PROG: note: uncommitted changes in $top are not in the root's clone" >&2
clone=$root/root/range_sum
rm -rf --one-file-system "$clone"
# The previous runs' temporary files go too, as at a machine's start.
find "$root/tmp" -mindepth 1 -delete
git clone -q --no-hardlinks --no-checkout "$top" "$clone"
git -C "$clone" fetch -q "$top" "$head"
git -C "$clone" checkout -q --detach "$head"
echo "$PROG: running $* in $release's root ($root), in a clone of $(git -C "$top" log -1 --format='%h %s' "$head")" >&2
start=$SECONDS
status=0
in_root /root/range_sum "$@" || status=$?
[ -n "$interrupted" ] || echo "$PROG: $* ended with status $status after $((SECONDS - start)) s" >&2
exit "$status"
}
