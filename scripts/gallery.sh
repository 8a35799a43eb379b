#!/usr/bin/env bash
# The README's gallery: docs/gallery/*.png made by `ophost demo --gallery`
# from the built-in pictures, and the README's text between the gallery
# markers from the gallery.md it writes beside them.
#   scripts/gallery.sh [OPHOST]          makes them afresh (default build/bin/ophost)
#   scripts/gallery.sh --check [OPHOST]  makes them in a temporary folder and
#                                        fails, naming each, when one differs
#                                        from what is committed
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
ophost=$(realpath "${1:-$root/build/bin/ophost}")
begin='<!-- gallery: made by scripts/gallery.sh from the current build; do not edit by hand -->'
end='<!-- end of gallery -->'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Made under the name the README links to, so gallery.md's links are the README's.
mkdir -p "$work/docs"
(cd "$work" && "$ophost" demo docs/gallery --gallery >/dev/null)
made=$work/docs/gallery

# The README with the text between the markers replaced by gallery.md.
readme() {
  if [ "$(grep -cxF -e "$begin" -e "$end" "$root/README.md")" -ne 2 ]; then
    echo "gallery.sh: README.md needs the lines '$begin' and '$end'" >&2
    exit 1
  fi
  awk -v begin="$begin" -v end="$end" -v text="$made/gallery.md" '
    $0 == begin { print; while ((getline line < text) > 0) print line; skip = 1; next }
    $0 == end { skip = 0 }
    !skip' "$root/README.md"
}

if [ $check -eq 0 ]; then
  readme >"$work/README.md"
  mkdir -p "$root/docs/gallery"
  rm -f "$root"/docs/gallery/*.png
  cp "$made"/*.png "$root/docs/gallery/"
  cp "$work/README.md" "$root/README.md"
  echo "gallery.sh: $(ls "$made"/*.png | wc -l) pictures, $(du -ch "$made"/*.png | tail -1 | cut -f1) in docs/gallery; README.md's gallery made afresh"
  exit 0
fi

differ=()
for file in "$made"/*.png; do
  cmp -s "$file" "$root/docs/gallery/${file##*/}" || differ+=("docs/gallery/${file##*/}")
done
for file in "$root"/docs/gallery/*.png; do
  [ -e "$made/${file##*/}" ] || differ+=("docs/gallery/${file##*/} (no operator makes it now)")
done
readme | cmp -s - "$root/README.md" || differ+=("README.md's gallery text")
if [ ${#differ[@]} -gt 0 ]; then
  printf 'gallery.sh: differs from what %s makes now: %s\n' "$ophost" "${differ[*]}" >&2
  echo "gallery.sh: after a deliberate change, run scripts/gallery.sh and commit docs/gallery and README.md" >&2
  exit 1
fi
echo "gallery.sh: docs/gallery and README.md's gallery match $ophost"
