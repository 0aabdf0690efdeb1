#!/usr/bin/env bash
# Installs, builds and runs every test; prints CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# Most tests wait on sockets and engines rather than compute: twice the
# cores' jobs keep the cores busy (scripts/stress.sh holds the suite to it).
ctest --test-dir build --output-on-failure --no-label-summary --parallel "$((2 * $(nproc)))" --timeout 300
