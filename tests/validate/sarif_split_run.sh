#!/usr/bin/env bash
# A run split in two on a DLL with a fault planted in Take: each part's SARIF
# and the merged one pass the SARIF multitool with no error; the merged one
# holds each failure of the parts exactly once, and places the fault at
# selection.cpp and a line, with its callers.
#   sarif_split_run.sh PANEL_HOST PLANTED_DLL OUT
set -euo pipefail
host=$1 library=$2 out=$3
check=$(dirname "$0")/../../scripts/check-sarif.sh
rm -rf "$out"
mkdir -p "$out"

json() { node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")); console.log(eval(process.argv[2]))' "$1" "$2"; }

valid() { "$check" "$1" || exit 1; }

for k in 1 2; do
  status=0
  "$host" validate "$library" --sessions 100 --shard "$k/2" --out "$out/findings" \
    --json "$out/part-$k.json" --sarif "$out/part-$k.sarif" >/dev/null || status=$?
  [ $status = 1 ] || { echo "part $k exited $status, not 1 (the fault found)"; exit 1; }
  valid "$out/part-$k.sarif"
done
status=0
"$host" merge-reports "$out/part-1.json" "$out/part-2.json" --json "$out/whole.json" \
  --sarif "$out/whole.sarif" || status=$?
[ $status = 1 ] || { echo "merge-reports exited $status, not 1"; exit 1; }
valid "$out/whole.sarif"

sessions() { json "$1" 'r.runs[0].results.map(x => x.properties.session).sort((a, b) => a - b).join(" ")'; }
parts=$( (sessions "$out/part-1.sarif"; sessions "$out/part-2.sarif") | tr ' ' '\n' | sed '/^$/d' | sort -n | tr '\n' ' ')
whole=$(sessions "$out/whole.sarif" | tr ' ' '\n' | sort -n | tr '\n' ' ')
[ -n "$whole" ] && [ "$parts" = "$whole" ] || { echo "the parts' failures ($parts) are not the whole's ($whole)"; exit 1; }
[ "$(echo "$whole" | tr ' ' '\n' | sed '/^$/d' | uniq -d)" = "" ] || { echo "a failure is there twice: $whole"; exit 1; }

placed=$(json "$out/whole.sarif" 'r.runs[0].results.filter(x => x.locations[0].physicalLocation && /selection\.cpp$/.test(x.locations[0].physicalLocation.artifactLocation.uri) && x.locations[0].physicalLocation.region.startLine > 0 && x.stacks && x.stacks[0].frames.length > 1).length')
total=$(json "$out/whole.sarif" 'r.runs[0].results.length')
[ "$placed" = "$total" ] || { echo "$placed of $total results are placed at selection.cpp with callers"; exit 1; }
echo "the merged SARIF holds each of the $total failures once, each at selection.cpp with its callers"
