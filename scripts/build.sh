#!/usr/bin/env bash
# Configures and builds zorvodrv in build/ (Linux: library, tests, tools).
# Usage: scripts/build.sh [ninja targets...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_BUILD_DIR:-$root/build}"
jobs="${ZORVO_JOBS:-$(nproc)}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZORVO_BUILD_TYPE:-RelWithDebInfo}"
ninja -C "$build" -j"$jobs" "$@"
