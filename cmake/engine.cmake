# Shared build settings of every engine target.
add_library(engine_options INTERFACE)
target_compile_options(engine_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # Double arithmetic must round every operation on its own: the directed
  # rounding of prices relies on the exact artefacts of separate multiplies.
  -ffp-contract=off)
target_compile_definitions(engine_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  ENGINE_CHECK_KEY="${CHECK_KEY}")
target_include_directories(engine_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# A sanitizer build (scripts/sanitize.sh): "address,undefined" or "thread".
# Every report is fatal, so a run with one fails.
set(ENGINE_SANITIZE "" CACHE STRING "sanitizers to build with: address,undefined or thread (empty: none)")
if(NOT ENGINE_SANITIZE)
  # A hundred test executables each link every package: compressed debug
  # sections keep a build tree a fraction of its size.
  target_compile_options(engine_options INTERFACE -gz)
  target_link_options(engine_options INTERFACE -gz)
endif()
if(ENGINE_SANITIZE)
  target_compile_options(engine_options INTERFACE
    -fsanitize=${ENGINE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(engine_options INTERFACE -fsanitize=${ENGINE_SANITIZE})
  target_compile_definitions(engine_options INTERFACE ENGINE_SANITIZE_BUILD)
endif()
target_link_libraries(engine_options INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 ZLIB::ZLIB
  nlohmann_json::nlohmann_json simdjson::simdjson Boost::boost)

# Heavy headers compiled once and reused by every target.
add_library(engine_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(engine_pch PUBLIC engine_options)
target_precompile_headers(engine_pch PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)

function(engine_use_pch target)
  target_precompile_headers(${target} REUSE_FROM engine_pch)
endfunction()

# engine_package(name deps...): one static library per top-level package,
# made of every .cpp under src/<name>/.
set(ENGINE_PACKAGES "" CACHE INTERNAL "")
function(engine_package name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(pkg_${name} STATIC ${sources})
  target_link_libraries(pkg_${name} PUBLIC engine_options)
  foreach(dep ${ARGN})
    target_link_libraries(pkg_${name} PUBLIC pkg_${dep})
  endforeach()
  engine_use_pch(pkg_${name})
  set(ENGINE_PACKAGES ${ENGINE_PACKAGES} pkg_${name} CACHE INTERNAL "")
endfunction()
