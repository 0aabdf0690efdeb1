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

# mold links the test executables, each of which links every package, several
# times faster than the system's linker.
find_program(ENGINE_MOLD ld.mold)
if(ENGINE_MOLD)
  target_link_options(engine_options INTERFACE -fuse-ld=mold)
endif()

# A sanitizer build (scripts/sanitize.sh): "address,undefined" or "thread".
# Every report is fatal, so a run with one fails.
set(ENGINE_SANITIZE "" CACHE STRING "sanitizers to build with: address,undefined or thread (empty: none)")
if(NOT ENGINE_SANITIZE)
  # Compressed debug sections keep a tree with debug information a fraction of its size.
  target_compile_options(engine_options INTERFACE -gz)
  target_link_options(engine_options INTERFACE -gz)
endif()
if(ENGINE_SANITIZE)
  target_compile_options(engine_options INTERFACE
    -fsanitize=${ENGINE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Clang 14 cannot emit UBSan's function-type check for split coroutines
  # ("Cannot represent a difference across sections"); that one check stays off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND ENGINE_SANITIZE MATCHES "undefined")
    target_compile_options(engine_options INTERFACE -fno-sanitize=function)
  endif()
  target_link_options(engine_options INTERFACE -fsanitize=${ENGINE_SANITIZE})
  target_compile_definitions(engine_options INTERFACE ENGINE_SANITIZE_BUILD)
endif()

# Every test executable links every package; instrumented, each would weigh
# a third of a gigabyte, so a sanitizer tree links the packages as shared
# libraries that all of them load. The plain tree stays static: the engine
# and the benchmarks run as shipped.
if(ENGINE_SANITIZE)
  set(_shared_default ON)
else()
  set(_shared_default OFF)
endif()
option(ENGINE_SHARED_PACKAGES "link the packages as shared libraries" ${_shared_default})
if(ENGINE_SHARED_PACKAGES)
  set(ENGINE_PACKAGE_KIND SHARED)
else()
  set(ENGINE_PACKAGE_KIND STATIC)
endif()
target_link_libraries(engine_options INTERFACE
  Threads::Threads OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 ZLIB::ZLIB
  nlohmann_json::nlohmann_json simdjson::simdjson Boost::boost)

# Heavy headers compiled once and reused by every target.
add_library(engine_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(engine_pch PUBLIC engine_options)
target_precompile_headers(engine_pch PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
# A header compiled for position-independent code serves only code compiled
# the same way: shared packages get their own, the executables keep this one.
if(ENGINE_SHARED_PACKAGES)
  add_library(engine_pch_pic STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(engine_pch_pic PUBLIC engine_options)
  target_precompile_headers(engine_pch_pic PRIVATE ${PROJECT_SOURCE_DIR}/src/pch.h)
  set_target_properties(engine_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()

function(engine_use_pch target)
  get_target_property(_pic ${target} POSITION_INDEPENDENT_CODE)
  if(ENGINE_SHARED_PACKAGES AND _pic)
    target_precompile_headers(${target} REUSE_FROM engine_pch_pic)
  else()
    target_precompile_headers(${target} REUSE_FROM engine_pch)
  endif()
endfunction()

option(ENGINE_UNITY "compile each package in batches of its sources" ON)
# Sixteen a batch spend about a quarter less compile time than eight, in every
# tree; an instrumented batch of sixteen peaks near 4 GB.
set(ENGINE_UNITY_BATCH 16 CACHE STRING "sources per batch of a package's unity build")
if(ENGINE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch the main file is the batch's, so GCC takes every coroutine frame
  # that holds a type of a source's anonymous namespace for one with linkage,
  # and its inlining across the batch's sources repeats its false report of a
  # coroutine frame freed by the wrong operator (AddressSanitizer checks the
  # pairing for real).
  target_compile_options(engine_options INTERFACE -Wno-subobject-linkage -Wno-mismatched-new-delete)
endif()

# engine_package(name deps...): one library per top-level package, made of
# every .cpp under src/<name>/.
set(ENGINE_PACKAGES "" CACHE INTERNAL "")
function(engine_package name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(pkg_${name} ${ENGINE_PACKAGE_KIND} ${sources})
  if(ENGINE_SHARED_PACKAGES)
    set_target_properties(pkg_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(pkg_${name} PUBLIC engine_options)
  set_target_properties(pkg_${name} PROPERTIES UNITY_BUILD ${ENGINE_UNITY} UNITY_BUILD_BATCH_SIZE ${ENGINE_UNITY_BATCH})
  foreach(dep ${ARGN})
    target_link_libraries(pkg_${name} PUBLIC pkg_${dep})
  endforeach()
  engine_use_pch(pkg_${name})
  set(ENGINE_PACKAGES ${ENGINE_PACKAGES} pkg_${name} CACHE INTERNAL "")
endfunction()
