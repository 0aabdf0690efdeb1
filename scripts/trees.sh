# The build trees the scripts share; sourced, not run.

# The test files whose code runs on several threads or loops at once: the
# ThreadSanitizer tree builds and runs these alone.
THREAD_TESTS=(
  lib_websocket_websocket_test lib_websocket_client_test lib_async_lock_test lib_log_util_test
  lib_process_util_test lib_time_util_test lib_task_group_test lib_event_test conf_loop_config_test
  conf_process_config_test
  dao_connect_dao_test dao_coin_test exchange_base_websocket_test exchange_socket_test
  exchange_socket_dao_test process_client_test process_client_check_test process_server_test
  process_engine_e2e_test process_engine_requests_e2e_test
  exchange_v2_binance_v1_binance_v1_spot_websocket_test exchange_v2_binance_v1_binance_v1_future_websocket_test
  process_spot_grid_e2e_test process_future_usd_grid_e2e_test dao_v2_strategy_runtime_status_sender_test
  exchange_v2_okex_v1_public_websocket_test
)

# The host connection's test of commands that never end writes frames until
# the socket buffers are full, one encrypted frame at a time: instrumented,
# that outlasts its time limit. It tests bounds, not memory or threads, and
# runs in the plain tree; the sanitizer runs leave it out.
SANITIZED_SKIP='^ClientTest\.CommandsThatDoNotEndHoldTheFrameLoopAtTheirBound$'

# Fails when any process of the run left a report.
check_logs() {  # log directory
  local reports
  reports=$(find "$1" -type f -size +0 | sort)
  if [[ -n "$reports" ]]; then
    for f in $reports; do
      echo "=== $f" >&2
      head -c 20000 "$f" >&2
    done
    echo "sanitizer reports: $(echo "$reports" | wc -l) file(s) in $1" >&2
    return 1
  fi
}

# The sanitizers' settings of a run whose reports land in the directory $1,
# as arguments of env(1): every report fatal and written there.
address_env() {
  echo "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:log_path=$1/asan" \
    "LSAN_OPTIONS=log_path=$1/lsan" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$1/ubsan"
}
thread_env() {
  echo "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$1/tsan"
}

# build-asan: clang with AddressSanitizer and UBSan, the whole suite, and the
# fuzz targets on the same instrumented packages (libFuzzer's coverage too).
configure_address_tree() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DENGINE_SANITIZE="address,undefined" -DENGINE_FUZZ=ON \
    -DENGINE_BUILD_BENCH=OFF >/dev/null
}

# build-tsan: GCC with ThreadSanitizer, the thread list alone and the engine.
configure_thread_tree() {
  local files
  files=$(IFS=';'; echo "${THREAD_TESTS[*]}")
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DENGINE_SANITIZE="thread" -DENGINE_TEST_FILES="$files" -DENGINE_BUILD_BENCH=OFF >/dev/null
}
