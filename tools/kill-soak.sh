#!/usr/bin/env bash
# The kill suite with many more trials than CI runs, over several seeds: every scenario's run
# killed at random moments, rerun, then undone (after the kill, and after the rerun until
# nothing is left to undo); the tree must be the start tree every time.
#
#   tools/kill-soak.sh [--trials N] [--seeds N] [--first-seed N]
#
#   --trials N      trials per scenario and seed (default 400; CI runs 40)
#   --seeds N       seeds to run (default 5), from --first-seed (default 1) on
#
# Builds the test tree (build/test) first. A failure report names the seed, the trial and the
# call after which the kill landed, so that it can be made again exactly. Exit status 1 when a
# trial broke a rule.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
trials=400
seeds=5
first=1
while (($#)); do
  case $1 in
    --trials) trials=$2; shift 2 ;;
    --seeds) seeds=$2; shift 2 ;;
    --first-seed) first=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done
"$repo/test.sh" -R '^KillChecks' >/dev/null
status=0
for ((seed = first; seed < first + seeds; seed++)); do
  echo "== seed $seed, $trials trials per scenario"
  if ! PELMORA_KILL_SEED=$seed PELMORA_KILL_TRIALS=$trials \
    "$repo/build/test/tests/kill/pelmora_kill_tests" --gtest_brief=1; then
    status=1
  fi
done
exit $status
