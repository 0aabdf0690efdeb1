#!/usr/bin/env bash
# Runs the plain tree's whole suite, the AddressSanitizer suite and the
# ThreadSanitizer list three times over at twice the cores' jobs, each test
# until it fails: a test that depends on the machine's speed shows here.
#   scripts/stress.sh            all three
#   scripts/stress.sh plain      the plain tree (build/, built by scripts/build.sh)
#   scripts/stress.sh address    the AddressSanitizer suite (build-asan)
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

stress_address() {
  local logs
  bash scripts/setup.sh
  configure_address_tree
  cmake --build build-asan --parallel "$(nproc)"
  logs="$PWD/build-asan/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  # shellcheck disable=SC2046
  env $(address_env "$logs") ctest --test-dir build-asan --no-label-summary --output-on-failure --parallel "$jobs" --timeout 600 \
      -E "$SANITIZED_SKIP" --repeat until-fail:3
  check_logs "$logs"
}

stress_thread() {
  local logs label
  bash scripts/setup.sh
  configure_thread_tree
  cmake --build build-tsan --parallel "$(nproc)" --target engine_tests korvalin_engine korvalin_engine_test_hooks
  logs="$PWD/build-tsan/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  label="^($(IFS='|'; echo "${THREAD_TESTS[*]}"))\$"
  # shellcheck disable=SC2046
  env $(thread_env "$logs") ctest --test-dir build-tsan --no-label-summary --output-on-failure --parallel "$jobs" --timeout 600 \
      -L "$label" -E "$SANITIZED_SKIP" --repeat until-fail:3
  check_logs "$logs"
}

case "$which" in
  plain) stress_plain ;;
  address) stress_address ;;
  thread) stress_thread ;;
  all) stress_plain; stress_address; stress_thread ;;
  *) echo "usage: scripts/stress.sh [plain|address|thread]" >&2; exit 2 ;;
esac
