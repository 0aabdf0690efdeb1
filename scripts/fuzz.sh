#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UBSan) in the AddressSanitizer tree (build-asan, which scripts/sanitize.sh
# address builds as well) and runs them side by side, each for a bounded time.
#   scripts/fuzz.sh [seconds]    seconds per target, 20 by default
# Each run starts from a copy of the target's seeds and its regression inputs
# in a temporary directory (also its working directory), so nothing is
# written into the repository. A crash, leak, time-out or sanitizer report
# fails the run; the input that caused it is kept in build-asan/findings/.
# FUZZ_ARGS adds libFuzzer options to every run (e.g. "-runs=10000000 -jobs=6 -workers=6").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
source scripts/trees.sh

seconds=${1:-20}
tree=build-asan
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
read -r -a extra <<< "${FUZZ_ARGS:-}"
targets=$(sed -n 's/^set(ENGINE_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)
# Options of one target: in the largest one the entropic schedule's
# bookkeeping costs more time than the runs themselves.
declare -A target_options=([host_frame]="-entropic=0")

configure_address_tree
cmake --build "$tree" --parallel "$jobs" --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets run side by side, one process each.
run_target() {  # target
  local target=$1 findings="$root/$tree/findings/$1" log="$work/$1.log" own
  read -r -a own <<< "${target_options[$target]:-}"
  cd "$work/$target" &&
    ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$root/$tree/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" ${own[@]+"${own[@]}"} ${extra[@]+"${extra[@]}"} corpus \
      >"$log" 2>&1
}
declare -A pids=()
for target in $targets; do
  mkdir -p "$root/$tree/findings/$target" "$work/$target/corpus"
  cp -R "fuzz/corpus/$target/." "$work/$target/corpus/"
  if [[ -d "fuzz/regressions/$target" ]]; then cp -R "fuzz/regressions/$target/." "$work/$target/corpus/"; fi
  run_target "$target" &
  pids[$target]=$!
done
failed=()
for target in $targets; do
  log="$work/$target.log"
  echo "=== $target: ${seconds} s" >&2
  if wait "${pids[$target]}"; then
    grep -E '^(Done|stat::)' "$log" >&2 || true
  else
    # The report, without libFuzzer's progress lines.
    grep -vE '^#[0-9]+\s+(NEW|REDUCE|pulse|RELOAD)' "$log" | tail -n 150 >&2
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz targets with findings: ${failed[*]} (inputs in $tree/findings/)" >&2
  exit 1
fi
echo "fuzz targets clean: $targets" >&2
