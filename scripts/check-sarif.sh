#!/usr/bin/env bash
# Checks SARIF files with the SARIF multitool (tests/sarif, installed by
# scripts/setup-debian.sh tests). The multitool exits 0 whatever it finds, so
# its own log is read: any error-level result fails the file.
#   check-sarif.sh FILE...   exits 0 only when every file is valid SARIF 2.1.0
set -uo pipefail
multitool=$(dirname "$0")/../tests/sarif/node_modules/@microsoft/sarif-multitool-linux/Sarif.Multitool
[ -x "$multitool" ] || { echo "check-sarif: no SARIF multitool at $multitool: run scripts/setup-debian.sh tests"; exit 2; }
bad=0
for file in "$@"; do
  if ! "$multitool" validate "$file" -o "$file.validation" --log ForceOverwrite >/dev/null 2>&1; then
    echo "check-sarif: the multitool could not validate $file"
    bad=1
    continue
  fi
  errors=$(node -e '
    const log = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log(log.runs[0].results.filter(x => x.level === "error")
      .map(x => x.message.id + " " + (x.message.arguments || []).join(" ")).join("\n"))' "$file.validation") ||
    errors="its validation log does not read"
  [ -z "$errors" ] || { echo "check-sarif: $file is not valid SARIF: $errors"; bad=1; }
done
exit $bad
