#!/usr/bin/env bash
# Serves the live preview page (built by `make web`, or by `make demo` where
# emscripten is installed) on this machine only: http://127.0.0.1:PORT/
# Usage: scripts/preview.sh [PORT] [FOLDER]   (defaults: 8117, build/web)
set -euo pipefail
port=${1:-8117}
folder=${2:-"$(dirname "$0")/../build/web"}
case "$port" in
  ''|*[!0-9]*) echo "preview.sh: the port must be a number, not '$port'" >&2; exit 2 ;;
esac
if [ ! -f "$folder/ops.wasm" ]; then
  echo "preview.sh: no preview in $folder: run 'make web' first (it needs emscripten)" >&2
  exit 1
fi
echo "The preview: http://127.0.0.1:$port/ (Ctrl+C stops it)"
exec python3 -m http.server --bind 127.0.0.1 --directory "$folder" "$port"
