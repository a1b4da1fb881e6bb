#!/usr/bin/env bash
# The shell commands of docs/ci.md's three jobs, run here as CI would run
# them, on the real PELDAN.dll: a batch of three shards in parallel on one
# shared corpus folder, the merge of their reports and corpus, a prune, then
# a code-change run from the pruned corpus; and a code-change run on a copy
# of the panel with a fault planted in Take, which must fail on the new
# finding, and pass once that finding is listed as known. Every SARIF file is
# checked by the SARIF multitool (scripts/check-sarif.sh). Exits 0 only when
# each job's outputs are as the docs say; each check that fails says which.
#   scripts/ci-recipes.sh [SECONDS]   (the batch shards' --time, 20 unless given)
# Needs panel-host (PANEL_HOST, default the native build's) and the win32
# build's DLLs; builds what is missing. Work files in build/ci-recipes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
PH=${PANEL_HOST:-build/native/panel_host/panel-host}
DLL=build/win32/bin/PELDAN.dll
PLANTED=build/win32/bin/planted_take_dll.dll
work=build/ci-recipes

failures=0
fail() { echo "ci-recipes: FAILED: $*"; failures=$((failures + 1)); }
say() { printf '\n=== ci-recipes: %s\n' "$*"; }

if [ ! -x "$PH" ]; then
  say "building panel-host"
  cmake --preset native >/dev/null && cmake --build --preset native --target panel-host >/dev/null
fi
if [ ! -e "$DLL" ] || [ ! -e "$PLANTED" ]; then
  say "building PELDAN.dll and the planted copy"
  cmake --preset win32 -DPELDAN_WINE_TESTS=OFF >/dev/null
  cmake --build --preset win32 --target PELDAN PELDAN_layout planted_take_dll >/dev/null
fi
# The SARIF multitool comes with the set-up (scripts/setup-debian.sh tests).
scripts/check-sarif.sh || exit 2

rm -rf "$work"
mkdir -p "$work"

# A JSON value from a file, by a JavaScript expression on `r`; "missing" when
# the file is not there or not JSON.
json() { node -e 'let r; try { r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); } catch (e) { console.log("missing"); process.exit(0); } console.log(eval(process.argv[2]))' "$1" "$2"; }
files() { find "$1" -maxdepth 1 -name '*.scenario' | wc -l; }
bytes() { find "$1" -maxdepth 1 -name '*.scenario' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

checkSarif() { scripts/check-sarif.sh "$1" || fail "$1 is not valid SARIF"; }

say "batch: three shards at once on one corpus folder, --time $seconds"
for k in 1 2 3; do
  "$PH" validate "$DLL" --time "$seconds" --jobs 1 --corpus "$work/shared" --shard "$k/3" \
    --out "$work/findings" --json "$work/part-$k.json" --sarif "$work/part-$k.sarif" \
    >"$work/shard-$k.log" 2>&1 &
  pids[k]=$!
done
for k in 1 2 3; do
  status=0
  wait "${pids[k]}" || status=$?
  tail -n 1 "$work/shard-$k.log"
  [ $status = 0 ] || fail "shard $k exited $status (see $work/shard-$k.log)"
  picked=$(json "$work/part-$k.json" 'r.search.imported.fromOtherRuns')
  echo "shard $k picked up $picked sessions from the other shards"
  [ "$picked" -gt 0 ] || fail "shard $k picked up nothing from the others on the shared folder"
  checkSarif "$work/part-$k.sarif"
done
union_files=$(files "$work/shared")
union_bytes=$(bytes "$work/shared")

say "batch: merge-reports and corpus-merge"
"$PH" merge-reports "$work"/part-*.json --json "$work/validate.json" --sarif "$work/validate.sarif" ||
  fail "merge-reports exited $?"
checkSarif "$work/validate.sarif"
[ "$(json "$work/validate.sarif" 'r.runs[0].results.length')" = 0 ] || fail "the real DLL's merged SARIF holds results"
status=0
"$PH" corpus-merge "$DLL" "$work/merged" "$work/shared" | tee "$work/merge.log" || status=$?
[ $status = 0 ] || fail "corpus-merge exited $status"
merged_files=$(files "$work/merged")
echo "corpus: $union_files sessions, $union_bytes bytes shared; $merged_files sessions, $(bytes "$work/merged") bytes merged"
# On the DLL a folder takes only sessions that reached new code, so the
# shards' union holds little a merge can take out; that it does take out
# what is redundant is checked natively by the test suite.
[ "$merged_files" -gt 0 ] && [ "$merged_files" -le "$union_files" ] ||
  fail "the merged corpus ($merged_files sessions) is empty or larger than the union ($union_files)"

say "prune: corpus-merge of the stored corpus"
status=0
"$PH" corpus-merge "$DLL" "$work/pruned" "$work/merged" | tail -n 2 || status=$?
[ $status = 0 ] || fail "the prune exited $status"
[ "$(files "$work/pruned")" -gt 0 ] && [ "$(files "$work/pruned")" -le "$merged_files" ] ||
  fail "the pruned corpus is empty or larger than the one pruned"

say "code change: a short run from the pruned corpus"
touch "$work/known-failures.txt"
pruned_files=$(files "$work/pruned")
status=0
"$PH" validate "$DLL" --time 10 --corpus "$work/pruned" --known-failures "$work/known-failures.txt" \
  --out "$work/findings" --json "$work/change.json" --sarif "$work/change.sarif" | tail -n 1 || status=$?
[ $status = 0 ] || fail "the code-change run on PELDAN.dll exited $status"
[ "$(json "$work/change.json" 'r.search.imported.readAtStart')" = "$pruned_files" ] ||
  fail "the code-change run did not start from every session of the pruned corpus"
checkSarif "$work/change.sarif"

# The code-change job's run on the copy with a fault planted, its files named
# NAME; its exit status in `status`.
plantedChange() {
  status=0
  "$PH" validate "$PLANTED" --time 20 --corpus "$work/pruned-planted" \
    --known-failures "$work/known-failures.txt" --out "$work/planted-findings" \
    --json "$work/$1.json" --sarif "$work/$1.sarif" >"$work/$1.log" 2>&1 || status=$?
}

say "code change with a fault planted in Take: a new finding fails the check"
cp -r "$work/pruned" "$work/pruned-planted"
plantedChange planted
grep 'new finding' "$work/planted.log" || true
[ $status = 1 ] || fail "the run with a fault planted exited $status, not 1"
checkSarif "$work/planted.sarif"
place=$(json "$work/planted.sarif" 'r.runs[0].results.map(x => { const p = x.locations[0].physicalLocation; return p ? p.artifactLocation.uri + ":" + p.region.startLine : "-"; }).filter((v, i, a) => a.indexOf(v) === i).join(" ")')
echo "the planted fault's place in the SARIF: $place"
case "$place" in
  */selection.cpp:[0-9]*) ;;
  *) fail "the planted fault's SARIF does not name selection.cpp and a line: $place" ;;
esac
sed -n 's/^validate: new finding: //p' "$work/planted.log" >"$work/known-failures.txt"
[ -s "$work/known-failures.txt" ] || fail "the failing run named no new finding"

say "code change with that finding listed as known: the check passes"
plantedChange known
grep 'known (listed' "$work/known.log" || true
[ $status = 0 ] || fail "the run whose findings are all known exited $status, not 0"
[ "$(json "$work/known.sarif" 'r.runs[0].results.filter(x => x.baselineState !== "unchanged").length')" = 0 ] ||
  fail "a known finding is not marked unchanged in the SARIF"
checkSarif "$work/known.sarif"

echo
echo "ci-recipes: $([ $failures = 0 ] && echo 'every job as docs/ci.md says' || echo "$failures checks failed")"
[ $failures = 0 ]
