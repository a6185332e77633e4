#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL in build-win32/ and checks that its export
# table holds CardAcquireContext and nothing else.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_WIN32_BUILD_DIR:-$root/build-win32}"
jobs="${ZORVO_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
ninja -C "$build" -j"$jobs" zorvodrv

dll="$build/src/zorvodrv.dll"
# The export table's name list: lines after "[Ordinal/Name Pointer] Table".
exports="$(i686-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}')"
if [ "$exports" != "CardAcquireContext" ]; then
  echo "build-win32: $dll exports:" >&2
  echo "${exports:-<nothing>}" >&2
  echo "build-win32: expected exactly CardAcquireContext" >&2
  exit 1
fi
echo "build-win32: $dll exports exactly CardAcquireContext"
