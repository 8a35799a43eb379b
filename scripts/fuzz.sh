#!/usr/bin/env bash
# Fuzzes every plug-in, and ophost's file readers, with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]
#
# NAME is a plug-in or "readers". For each (all plug-ins and the readers
# unless named): replays its committed corpus in fuzz/corpus/<NAME>, then
# fuzzes it for SECONDS (default 15),
# writing new inputs to a scratch folder. Set FUZZ_RUNS=N to stop after N
# executions instead, FUZZ_KEEP=1 to merge what was found back into the
# committed corpus (kept small by libFuzzer's merge). Exits non-zero on the
# first finding; the crashing input lands in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
shift || true
build=${FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DOPS_FUZZ=ON \
  -DOPS_BUILD_TESTS=OFF -DOPS_BUILD_BENCH=OFF -DOPS_BUILD_OPHOST=ON -DOPS_BUILD_FREI0R=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target opfuzz readfuzz >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for lib in "$build"/ops/*.so; do names+=("$(basename "$lib" .so)"); done
  names+=(readers)
fi

mkdir -p "$build/findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for name in "${names[@]}"; do
  corpus=fuzz/corpus/$name
  scratch=$build/scratch/$name
  mkdir -p "$corpus" "$scratch"
  echo "== $name"
  log=$build/scratch/$name.log
  # The readers' own harness, with a cap on any one allocation: no header
  # word alone may ask for more than a file could fill.
  if [ "$name" = readers ]; then run=("$build/bin/readfuzz" -malloc_limit_mb=256 -max_len=2048)
  else run=("$build/bin/opfuzz" -max_len=256); fi
  if ! OPFUZZ_PLUGIN=$name "${run[@]}" -runs=0 "$corpus" >"$log" 2>&1; then
    cat "$log"; echo "replaying the corpus of $name failed"; exit 1
  fi
  if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); else limit=(-max_total_time="$seconds"); fi
  if ! OPFUZZ_PLUGIN=$name "${run[@]}" "${limit[@]}" -print_final_stats=1 \
       -artifact_prefix="$build/findings/$name-" "$scratch" "$corpus" >"$log" 2>&1; then
    tail -60 "$log"; echo "finding in $name: $(ls "$build/findings/$name-"* 2>/dev/null)"; exit 1
  fi
  grep -E "stat::number_of_executed_units" "$log" || true
  if [ -n "${FUZZ_KEEP:-}" ]; then
    merged=$build/merged/$name
    rm -rf "$merged" && mkdir -p "$merged"
    OPFUZZ_PLUGIN=$name "${run[@]}" -merge=1 "$merged" "$corpus" "$scratch" >/dev/null 2>&1
    rm -rf "$corpus" && mv "$merged" "$corpus"
  fi
done
echo "== fuzzing found nothing"
