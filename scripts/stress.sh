#!/usr/bin/env bash
# Runs the plain tree's whole suite and the ThreadSanitizer list three times
# over at twice the cores' jobs, each test until it fails: a test that
# depends on the machine's speed shows here.
#   scripts/stress.sh            both
#   scripts/stress.sh plain      the plain tree (build/, built by scripts/build.sh)
#   scripts/stress.sh thread     the ThreadSanitizer list (build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/trees.sh
which=${1:-all}
jobs=$((2 * $(nproc)))

stress_plain() {
  bash scripts/build.sh
  ctest --test-dir build --no-label-summary --output-on-failure --parallel "$jobs" --timeout 300 \
    --repeat until-fail:3
}

stress_thread() {
  local logs label
  bash scripts/setup.sh
  configure_thread_tree
  cmake --build build-tsan --parallel "$(nproc)" --target engine_tests korvalin_engine korvalin_engine_test_hooks
  logs="$PWD/build-tsan/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  label="^($(IFS='|'; echo "${THREAD_TESTS[*]}"))\$"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$logs/tsan" \
    ctest --test-dir build-tsan --no-label-summary --output-on-failure --parallel "$jobs" --timeout 600 \
      -L "$label" -E "$SANITIZED_SKIP" --repeat until-fail:3
  if [[ -n "$(find "$logs" -type f -size +0)" ]]; then
    echo "sanitizer reports in $logs" >&2
    return 1
  fi
}

case "$which" in
  plain) stress_plain ;;
  thread) stress_thread ;;
  all) stress_plain; stress_thread ;;
  *) echo "usage: scripts/stress.sh [plain|thread]" >&2; exit 2 ;;
esac
