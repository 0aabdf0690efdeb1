#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer,
# UBSan) into build-fuzz and runs each one for a bounded time.
#   scripts/fuzz.sh [seconds]    seconds per target, 20 by default
# Each run starts from a copy of the target's seeds and its regression inputs
# in a temporary directory (also its working directory), so nothing is
# written into the repository. A crash, leak, time-out or sanitizer report
# fails the run; the input that caused it is kept in build-fuzz/findings/.
# FUZZ_ARGS adds libFuzzer options to every run (e.g. "-runs=10000000 -jobs=6 -workers=6").
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh

seconds=${1:-20}
tree=build-fuzz
jobs=${FUZZ_BUILD_JOBS:-$(nproc)}
read -r -a extra <<< "${FUZZ_ARGS:-}"
targets=$(sed -n 's/^set(ENGINE_FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)
# Options of one target: in the largest one the entropic schedule's
# bookkeeping costs more time than the runs themselves.
declare -A target_options=([host_frame]="-entropic=0")

cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DENGINE_FUZZ=ON -DENGINE_BUILD_TESTS=OFF \
  -DENGINE_BUILD_BENCH=OFF >/dev/null
cmake --build "$tree" --parallel "$jobs" --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for target in $targets; do
  findings="$root/$tree/findings/$target"
  mkdir -p "$findings" "$work/$target/corpus"
  cp -R "fuzz/corpus/$target/." "$work/$target/corpus/"
  if [[ -d "fuzz/regressions/$target" ]]; then cp -R "fuzz/regressions/$target/." "$work/$target/corpus/"; fi
  echo "=== $target: ${seconds} s" >&2
  log="$work/$target.log"
  read -r -a own <<< "${target_options[$target]:-}"
  if (cd "$work/$target" &&
      ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$root/$tree/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "${own[@]}" "${extra[@]}" corpus) >"$log" 2>&1; then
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
