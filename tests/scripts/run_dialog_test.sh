#!/usr/bin/env bash
# scripts/run-dialog on a display, with a stand-in for wine that ends as told: the dialog's
# own end (exit code -1, 255 to a shell) is a success, any other end is said and kept.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat >"$scratch/wine" <<'STUB'
#!/bin/sh
exit "$STUB_STATUS"
STUB
chmod +x "$scratch/wine"
failed=0
check() {  # status given to the stand-in, status expected of run-dialog, words expected
  out=$(STUB_STATUS=$1 QV_WINE="$scratch/wine" DISPLAY=:99 "$root/scripts/run-dialog" 2>&1)
  got=$?
  if [ "$got" -ne "$2" ] || ! printf '%s' "$out" | grep -qF "$3"; then
    echo "wine ending with $1: run-dialog ended with $got (expected $2) and said: $out"
    failed=1
  fi
}
check 255 0 "Quorvane closed"
check 3 3 "Quorvane ended with exit status 3"
exit $failed
