#!/usr/bin/env bash
# Builds the live preview (the operators as one WebAssembly module, and the
# page beside it) with Debian's emscripten, into OUT.
# Usage: scripts/build-web.sh TABLEGEN OUT [BUILD]
#   TABLEGEN  a native build's bin/tablegen (the tables are made natively)
#   OUT       the folder that receives ops.js, ops.wasm and the page
#   BUILD     the emscripten build folder (default: OUT/../web-build)
set -euo pipefail
tablegen=$(realpath "$1")
out=$(realpath -m "$2")
build=$(realpath -m "${3:-$out/../web-build}")
source=$(realpath "$(dirname "$0")/..")
command -v emcmake >/dev/null || { echo "build-web.sh: emcmake not found: install emscripten" >&2; exit 1; }
# Debian's emscripten finds its JavaScript packages (acorn) only here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
if [ ! -f "$build/CMakeCache.txt" ]; then
  emcmake cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOPS_WERROR=ON \
    -DOPS_TABLEGEN="$tablegen" -DOPS_WEB_OUTPUT_DIR="$out" >/dev/null
fi
# A build of its own, whoever runs it: not the calling make's jobserver,
# which a custom command does not pass on.
unset MAKEFLAGS MFLAGS MAKELEVEL
cmake --build "$build" -j "${JOBS:-$(nproc)}"
