#!/usr/bin/env bash
# Installs, builds and starts the engine through the host console, which plays
# the desktop host on a simulated exchange: it proves itself, connects, makes
# the key exchange and shows a spot grid at work once ":grid" is typed; each
# JSON line typed goes out as a command, e.g. {"method":"has_strategy"}.
#   scripts/run.sh [--raw] [--connect-id ID]  the engine behind the console;
#                                             --raw prints every frame instead
#   scripts/run.sh --bare                     the engine alone, waiting for the
#                                             launch proof on standard input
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
