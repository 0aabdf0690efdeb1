#!/bin/bash
# Runs one bench of build/bench/ and records its engine processes with perf
# (CPU clock, DWARF call graphs) from the moment they are up to the bench's
# end, then writes the recording as text for tools/perf_breakdown.py.
#
#   scripts/profile_bench.sh OUT_DIR BENCH [BENCH OPTIONS...]
#   scripts/profile_bench.sh /tmp/prof/hedge hedge_bench --seconds=30
#   tools/perf_breakdown.py /tmp/prof/hedge/perf.script --pid "$(cut -d, -f1 /tmp/prof/hedge/engines)" --last 30
#
# OUT_DIR gets bench.txt (the bench's output), engines (the engine pids, the
# strategies' engine first) and perf.script. A bench that runs no engine
# process (the public-socket and command benches) is recorded whole with
# PROFILE_WHOLE=1.
set -euo pipefail
out=${1:?out dir}
bench=${2:?bench name}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$root/build/bench/$bench
[ -x "$binary" ] || { echo "no $binary: build first (scripts/build.sh)" >&2; exit 2; }
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 2; }
mkdir -p "$out"
cd "$out"
rm -f perf.data perf.script engines

if [ "${PROFILE_WHOLE:-0}" = 1 ]; then
  perf record -e cpu-clock -F 997 --call-graph dwarf,8192 -o perf.data "$binary" "$@" >bench.txt 2>perf.log
else
  "$binary" "$@" >bench.txt 2>&1 &
  bench_pid=$!
  # The engines are the bench's children; they are up once their list holds for three seconds.
  previous=""
  steady=0
  engines=""
  while [ "$steady" -lt 3 ]; do
    kill -0 "$bench_pid" 2>/dev/null || { echo "the bench ended before its engines were up: see $out/bench.txt" >&2; exit 1; }
    sleep 1
    engines=$(pgrep -P "$bench_pid" -f korvalin_engine | sort -n | paste -sd, - || true)
    if [ -n "$engines" ] && [ "$engines" = "$previous" ]; then steady=$((steady + 1)); else steady=0; fi
    previous=$engines
  done
  echo "$engines" >engines
  perf record -e cpu-clock -F 997 --call-graph dwarf,8192 -p "$engines" -o perf.data >perf.log 2>&1 &
  perf_pid=$!
  wait "$bench_pid" || true
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" || true
fi
perf script -i perf.data --no-inline -F pid,tid,time,ip,sym >perf.script 2>/dev/null
rm -f perf.data
echo "$out/perf.script"
