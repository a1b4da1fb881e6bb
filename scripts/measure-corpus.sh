#!/usr/bin/env bash
# What --corpus buys on a fault the default run needs more than 20 s for
# (planted_take_chain_dll: four takes in order). For each seed S of 1..N
# (3 unless given), four `validate --time T` runs (10 s unless given) one
# after the other on one corpus folder, against four fresh runs without one.
# Run K of either arm uses seed 100*S+K, so both arms try the same seeds and
# differ only in what they start from. An arm finds the fault for a seed when
# one of its four runs does. Also times one default run (--time ALONE, 120
# unless given; 0 leaves it out) a seed, for how long the fault takes
# without help. Needs the native and win32 builds (PANEL_HOST names another
# panel-host); prints Markdown and exits 1 unless the chained arm finds it
# for every seed and the fresh arm for at most half as many.
#   scripts/measure-corpus.sh [SEEDS] [SECONDS] [ALONE]
set -uo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-3}
seconds=${2:-10}
alone=${3:-120}
host=${PANEL_HOST:-build/native/panel_host/panel-host}
library=build/win32/bin/planted_take_chain_dll.dll
for needed in "$host" "$library"; do
  [ -e "$needed" ] || { echo "measure-corpus: $needed is missing: build the native and win32 presets" >&2; exit 2; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The run's failure count and seconds, from its JSON ("- -" when it wrote none).
figures() {
  python3 -c '
import json, sys
try:
    r = json.load(open(sys.argv[1]))
    print(len(r["failures"]), "%.1f" % r["seconds"])
except Exception:
    print("- -")' "$1"
}

if [ "$alone" != 0 ]; then
  echo "## the default run alone (--time $alone)"
  echo "| seed | found | seconds |"
  echo "|---|---|---|"
  for seed in $(seq 1 "$seeds"); do
    "$host" validate "$library" --seed "$seed" --time "$alone" --out "$out/alone-$seed" \
      --json "$out/alone-$seed.json" >/dev/null 2>&1
    read -r failures took < <(figures "$out/alone-$seed.json")
    echo "| $seed | $([ "$failures" != - ] && [ "$failures" -gt 0 ] && echo yes || echo no) | $took |"
  done
fi

echo
echo "## four --time $seconds runs a seed"
echo "| seed | arm | run that found it | corpus files after |"
echo "|---|---|---|---|"
chained_found=0
fresh_found=0
for seed in $(seq 1 "$seeds"); do
  for arm in chained fresh; do
    corpus=$out/corpus-$seed
    found=-
    for run in 1 2 3 4; do
      options=(--seed $((100 * seed + run)) --time "$seconds" --out "$out/$arm-$seed-$run"
               --json "$out/$arm-$seed-$run.json")
      [ $arm = chained ] && options+=(--corpus "$corpus")
      "$host" validate "$library" "${options[@]}" >/dev/null 2>&1
      read -r failures _ < <(figures "$out/$arm-$seed-$run.json")
      if [ "$failures" != - ] && [ "$failures" -gt 0 ]; then found=$run; break; fi
    done
    files=-
    [ $arm = chained ] && files=$(find "$corpus" -name '*.scenario' 2>/dev/null | wc -l)
    echo "| $seed | $arm | $found | $files |"
    if [ "$found" != - ]; then
      if [ $arm = chained ]; then chained_found=$((chained_found + 1)); else fresh_found=$((fresh_found + 1)); fi
    fi
  done
done
echo
echo "chained: found for $chained_found of $seeds seeds; fresh: $fresh_found of $seeds"
[ "$chained_found" = "$seeds" ] && [ $((2 * fresh_found)) -le "$seeds" ]
