#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz_*) with clang in build-fuzz and runs each for a
# short while; any crash, leak or sanitizer report fails the script.
# Usage: scripts/fuzz-smoke.sh [seconds per target, default 20]
# Seeds: fuzz/corpus/<target name without "fuzz_">/, if present. Crash inputs are left in
# build-fuzz/fuzz-artifacts/; turn each into a named regression test.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-20}"
jobs="${ZORVO_JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZORVO_BUILD_FUZZ=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_TOOLS=ON -DZORVO_BUILD_BENCH=OFF >/dev/null

mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets found" >&2
  exit 1
fi
ninja -C "$build" -j"$jobs" "${targets[@]}"

mkdir -p "$build/fuzz-artifacts"
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  dirs=("$corpus")
  seeds="$root/fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $target (${seconds}s)"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target-" "${dirs[@]}"
done
echo "fuzz-smoke: all targets ran clean"
