#!/usr/bin/env bash
# Installs, builds and runs every test; prints CTest's summary. Most tests wait
# on sockets and engine processes far more than they compute, so they run at
# twice the cores' jobs (scripts/stress.sh shows the suite holds at that load).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure --no-label-summary --parallel "$((2 * $(nproc)))" --timeout 300
