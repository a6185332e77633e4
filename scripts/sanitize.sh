#!/usr/bin/env bash
# Builds the unit and entry-point tests with clang, AddressSanitizer and UBSan
# (ZORVO_SANITIZE) in build-asan and runs them with CTest. The end-to-end tests (label
# e2e: real pcscd and vpcd) are left out. Any sanitizer report fails its test.
# Usage: scripts/sanitize.sh [extra ctest arguments]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_ASAN_BUILD_DIR:-$root/build-asan}"
jobs="${ZORVO_JOBS:-2}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-O1 \
  -DZORVO_SANITIZE=ON -DZORVO_BUILD_TESTS=ON -DZORVO_BUILD_TOOLS=ON \
  -DZORVO_BUILD_BENCH=OFF -DZORVO_BUILD_FUZZ=OFF >/dev/null

# Every test program except the end-to-end ones (zorvo_e2e_*).
mapfile -t targets < <(ninja -C "$build" -t targets all |
  sed -n 's/^\([A-Za-z0-9_]*_tests\): phony$/\1/p' | grep -v '^zorvo_e2e_' | sort -u)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "sanitize: no test targets found" >&2
  exit 1
fi
ninja -C "$build" -j"$jobs" "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
# The e2e programs are not built: leave out their placeholders too.
ctest -LE e2e -E '^zorvo_e2e_.*_NOT_BUILT$' --output-on-failure -j"$jobs" "$@"
echo "sanitize: every test ran clean under ASan and UBSan"
