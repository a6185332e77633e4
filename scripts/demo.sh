#!/usr/bin/env bash
# The main job from a fresh Debian machine: install what is needed, build, and run
# zorvo-host's tour against the built-in simulated card.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" zorvo-host
"${ZORVO_BUILD_DIR:-$root/build}/tools/zorvo-host/zorvo-host" demo "$@"
