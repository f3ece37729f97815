#!/usr/bin/env bash
# The layers' rule, read from the sources: a folder includes only the folders below it, so
# that the core works on bytes (only platform/ opens a file) and no include runs back up.
# Each line: a folder, then the folders it may include besides its own.
set -euo pipefail
root=${1:?the source tree}
fault=0
while read -r folder allowed; do
  for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r included; do
      below=${included%%/*}
      [ "$below" = "$folder" ] && continue
      case " $allowed " in *" $below "*) continue ;; esac
      echo "${file#"$root"/} includes $included: $folder/ may include only: $allowed" >&2
      fault=1
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)"$/\1/p' "$file")
  done
done <<'LAYERS'
base
platform base
firmware base
bitmap base firmware
picture base firmware bitmap
decode base firmware picture
sheet base firmware picture
files base firmware bitmap platform
LAYERS
exit $fault
