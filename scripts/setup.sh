#!/usr/bin/env bash
# Installs every Debian package the engine's build and tests need.
# Safe to run again: when everything is present it does nothing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libboost1.81-dev libssl-dev nlohmann-json3-dev libsimdjson-dev
  libsqlite3-dev zlib1g-dev
  googletest libgtest-dev libbenchmark-dev
  ca-certificates python3 microsocks openssl mold
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
