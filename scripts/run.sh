#!/usr/bin/env bash
# Installs, builds and starts the engine through the host console, which plays
# the desktop host: it proves itself, connects, makes the key exchange, prints
# every frame and sends each JSON line typed, e.g. {"method":"has_strategy"}.
#   scripts/run.sh [--connect-id ID]   the engine behind the console
#   scripts/run.sh --bare              the engine alone, waiting for the launch
#                                      proof on standard input
set -euo pipefail
cd "$(dirname "$0")/.."
bare=0
args=()
for arg in "$@"; do
  if [[ "$arg" == "--bare" ]]; then bare=1; else args+=("$arg"); fi
done
bash scripts/build.sh >&2
if [[ $bare == 1 ]]; then
  exec build/bin/korvalin_engine ${args[@]+"${args[@]}"}
fi
exec build/bin/host_console ${args[@]+"${args[@]}"}
