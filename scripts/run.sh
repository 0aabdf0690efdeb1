#!/usr/bin/env bash
# Installs, builds and starts the engine. It then waits for the host's
# launch handshake on standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >&2
exec build/bin/korvalin_engine "$@"
