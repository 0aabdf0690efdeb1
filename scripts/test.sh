#!/usr/bin/env bash
# Installs, builds and runs every test; prints CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure --no-label-summary --parallel "$(nproc)" --timeout 300
