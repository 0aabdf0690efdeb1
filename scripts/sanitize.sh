#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them; any sanitizer report fails the run.
#   scripts/sanitize.sh            both runs below
#   scripts/sanitize.sh address    the whole suite under AddressSanitizer, LeakSanitizer and UBSan
#                                  (clang, build-asan; the fuzz targets are built there too)
#   scripts/sanitize.sh thread     the concurrency-heavy test files under ThreadSanitizer (build-tsan)
# Reports of every process, the engines the end-to-end tests launch included,
# land in <tree>/sanitizer-logs and are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/trees.sh

which=${1:-all}
jobs=$(nproc)
# Most tests wait on sockets and engines rather than compute: one and a half
# times the cores' jobs keep the cores busy without starving the end-to-end
# engines under the sanitizers' memory (scripts/stress.sh holds both trees to
# twice as many).
test_jobs=$((3 * jobs / 2))

run_address() {
  local tree=build-asan logs
  configure_address_tree
  cmake --build "$tree" --parallel "$jobs"
  logs="$PWD/$tree/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  # shellcheck disable=SC2046
  env $(address_env "$logs") ctest --test-dir "$tree" --output-on-failure --parallel "$test_jobs" --timeout 600 --no-label-summary -E "$SANITIZED_SKIP"
  check_logs "$logs"
}

run_thread() {
  local tree=build-tsan logs label
  configure_thread_tree
  cmake --build "$tree" --parallel "$jobs" --target engine_tests korvalin_engine korvalin_engine_test_hooks
  logs="$PWD/$tree/sanitizer-logs"
  rm -rf "$logs" && mkdir -p "$logs"
  label="^($(IFS='|'; echo "${THREAD_TESTS[*]}"))\$"
  # shellcheck disable=SC2046
  env $(thread_env "$logs") ctest --test-dir "$tree" --output-on-failure --parallel "$test_jobs" --timeout 600 --no-label-summary -L "$label" \
      -E "$SANITIZED_SKIP"
  check_logs "$logs"
}

case "$which" in
  address) run_address ;;
  thread) run_thread ;;
  all) run_address; run_thread ;;
  *) echo "usage: scripts/sanitize.sh [address|thread]" >&2; exit 2 ;;
esac
