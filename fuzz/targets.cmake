# The fuzz targets (fuzz/<name>_fuzz.cpp) and the package libraries each one
# links; read by fuzz/CMakeLists.txt (clang, libFuzzer) and by the tests,
# which run every seed and regression input through the same code with GCC.
set(ENGINE_FUZZ_TARGETS host_frame aes_payload json_reader market_frame launch_proof)
set(ENGINE_FUZZ_LIBS_host_frame pkg_process)
set(ENGINE_FUZZ_LIBS_aes_payload pkg_lib)
set(ENGINE_FUZZ_LIBS_json_reader pkg_lib)
set(ENGINE_FUZZ_LIBS_market_frame pkg_exchange)
set(ENGINE_FUZZ_LIBS_launch_proof pkg_process)
