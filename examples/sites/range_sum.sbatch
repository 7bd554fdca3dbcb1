#!/bin/sh
# range_sum as a Slurm batch job whose script calls mpiexec, which takes the hosts and the
# process count from the allocation. `sbatch --wait range_sum.sbatch` exits with the job's
# status; a run passed only when that is 0 and range_sum-JOBID.out holds the whole line
# "Node 0: The total sum is 2305843008139952128".
#SBATCH --job-name=range_sum
#SBATCH --ntasks=8
#SBATCH --time=00:05:00
#SBATCH --output=range_sum-%j.out
mpiexec range_sum 2147483647
