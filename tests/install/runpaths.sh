#!/usr/bin/env bash
# Every run path in the build tree and in a fresh installation of it: no
# entry may be empty or relative to the current folder (the loader would
# then take a library from whatever folder the host runs in). Entries are
# absolute or start with $ORIGIN.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

checked=0
bad=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" 2>/dev/null | grep -q $'\x7fELF' || continue
  checked=$((checked + 1))
  while IFS= read -r paths; do
    [ -n "$paths" ] || continue
    # An empty entry shows as "::", a leading ':' or a trailing ':'.
    IFS=':' read -r -a entries <<<"$paths:"
    if [[ "$paths" == :* || "$paths" == *: || "$paths" == *::* ]]; then
      echo "$file: an empty entry in [$paths]"
      bad=$((bad + 1))
      continue
    fi
    for entry in "${entries[@]}"; do
      if [[ "$entry" != /* && "$entry" != '$ORIGIN'* ]]; then
        echo "$file: '$entry' in [$paths] is relative to the current folder"
        bad=$((bad + 1))
      fi
    done
  done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$build" "$scratch/prefix" -path '*/CMakeFiles' -prune -o -type f -print0)

echo "$checked ELF files read"
[ "$checked" -gt 0 ] || { echo "no ELF file found under $build"; exit 1; }
[ "$bad" -eq 0 ]
