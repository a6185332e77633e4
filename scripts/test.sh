#!/usr/bin/env bash
# Every test from a fresh Debian machine: install what is needed, build everything in
# build/, run CTest.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZORVO_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"${ZORVO_JOBS:-$(nproc)}" "$@"
