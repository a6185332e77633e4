#!/usr/bin/env bash
# Installs what building and testing zorvodrv needs on Debian (run as root). Skips
# apt entirely when every package is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libssl-dev libpcsclite-dev pcscd vsmartcard-vpcd
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  clang libclang-rt-14-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
