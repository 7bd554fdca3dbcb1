#!/usr/bin/env bash
# Started on every node with one and the same command line, runs COMMAND with this node's own
# argument, picked by the rank that the launcher gave the process: what an MPMD line does, for
# launchers that cannot run one (or a wrapper that passes each host its own value).
# Usage: by_rank.sh COUNT[:TEXT]... -- COMMAND...
# The groups are in rank order, as check_run.py's --groups takes them: COUNT ranks get the words
# of TEXT (options and N), or no argument where there is no ":TEXT".
set -u
groups=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  groups+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: by_rank.sh COUNT[:TEXT]... -- COMMAND..." >&2; exit 64; }
shift

# Open MPI's mpiexec, hydra, PMIx launchers (srun --mpi=pmix among them), then srun itself: under
# hydra inside a Slurm step both of the last two are set, and the step's number is not ours.
rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-${PMIX_RANK:-${SLURM_PROCID:-}}}}
[[ "$rank" =~ ^[0-9]+$ ]] || { echo "by_rank.sh: no launcher rank in the environment" >&2; exit 64; }

first=0
for group in "${groups[@]}"; do
  count=${group%%:*}
  if [ "$rank" -lt $((first + count)) ]; then
    if [[ "$group" == *:* ]]; then
      # The group's words, split at blanks as a shell would split them on a command line.
      read -r -a words <<<"${group#*:}"
      exec "$@" "${words[@]}"
    fi
    exec "$@"
  fi
  first=$((first + count))
done
echo "by_rank.sh: rank $rank is past the $first ranks that the groups describe" >&2
exit 64
