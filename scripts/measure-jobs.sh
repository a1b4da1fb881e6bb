#!/usr/bin/env bash
# How the default (guided) run scales with workers: `validate --time T` with
# --jobs 1 and --jobs 2 run one after the other, PAIRS times (5 unless given),
# on PELDAN.so and PELDAN.dll from the Release and win32 builds. Prints each
# pair's steps/s and ratio and the median ratio a library. Run it on a quiet
# machine: the ratio is the point, and a busy machine moves it.
#   scripts/measure-jobs.sh [PAIRS] [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-5}
seconds=${2:-15}
host=build/release/panel_host/panel-host
libraries=(build/release/panels/Studio_A/PELDAN/PELDAN.so build/win32/bin/PELDAN.dll)
for needed in "$host" "${libraries[@]}"; do
  [ -e "$needed" ] || { echo "measure-jobs: $needed is missing: build the release and win32 presets" >&2; exit 2; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
stepsPerSecond() { # the summary's steps/s of one run
  "$host" validate "$1" --time "$seconds" --jobs "$2" --out "$out/failures" 2>&1 |
    sed -n 's/^validate: [0-9]* steps in [0-9.]* s, \([0-9]*\) steps\/s$/\1/p'
}
for library in "${libraries[@]}"; do
  echo "## $(basename "$library"), --time $seconds"
  echo "| pair | --jobs 1 | --jobs 2 | ratio |"
  echo "|---|---|---|---|"
  ratios=()
  for pair in $(seq 1 "$pairs"); do
    one=$(stepsPerSecond "$library" 1)
    two=$(stepsPerSecond "$library" 2)
    [ -n "$one" ] && [ -n "$two" ] || { echo "measure-jobs: a run of $library gave no steps/s" >&2; exit 1; }
    ratio=$(awk -v a="$one" -v b="$two" 'BEGIN { printf "%.2f", b / a }')
    ratios+=("$ratio")
    echo "| $pair | $one | $two | $ratio |"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
  echo "median ratio: $median"
  echo
done
