#!/usr/bin/env bash
# Configures and builds zorvodrv in build/ (Linux: library, tests, tools).
# Usage: scripts/build.sh [ninja targets...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_BUILD_DIR:-$root/build}"
jobs="${ZORVO_JOBS:-$(nproc)}"

# No build type by default: the flags every developer builds with (ZORVO_BUILD_TYPE
# picks another, e.g. RelWithDebInfo).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZORVO_BUILD_TYPE:-}"
ninja -C "$build" -j"$jobs" "$@"
