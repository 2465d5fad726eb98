# Common compile settings and the one way every library and its tests are declared.

# GCC 12 at -O2 and above reports false overlaps and overflows inside std::string
# copies (-Wrestrict, GCC bug 105329; -Warray-bounds and -Wstringop-overflow for
# strings held in std::optional/std::expected, GCC bugs 105651 and 106199).
set(QM_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations -Wno-restrict -Wno-array-bounds
                -Wno-stringop-overflow)
# Optimised builds run GCC 12's flow analysis, whose string and lifetime checks
# report false overreads and maybe-uninitialised members of std::optional in
# library code; the sanitized test build keeps every one of them an error.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND QM_WARNINGS -Wno-stringop-overread -Wno-maybe-uninitialized -Wno-dangling-pointer
                          -Wno-use-after-free -Wno-free-nonheap-object)
endif()
if(QM_SANITIZE)
  set(QM_SAN_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${QM_SAN_FLAGS})
  add_link_options(${QM_SAN_FLAGS})
  # The sanitized tree exists to run the tests: line tables are all the
  # sanitizers' reports need, and full debug information for the libraries
  # was a large part of a cold build on a small machine. Debug in a tree of
  # your own configured without QM_SANITIZE.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-g1)
  endif()
endif()

# mold links the sanitized test programs several times faster than ld.bfd.
find_program(QM_MOLD mold)
if(QM_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Precompiled headers for the heaviest headers most files include. The compiler
# cache still serves them across clones (see scripts/test.sh for its settings).
option(QM_PCH "Precompile the heaviest headers" ON)
function(quillmere_lib_pch target)
  if(QM_PCH)
    target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <filesystem> <string> <vector> <map>
                                                <functional> <optional> <mutex>)
  endif()
endfunction()
function(quillmere_test_pch target)
  # Test objects keep line tables for the sanitizers' reports and no more:
  # full debug information for every GoogleTest and JSON instantiation made
  # them slow to write and link and the test tree several times larger.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(QM_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
                                                <filesystem> <string> <vector> <map> <functional> <optional>)
  endif()
endfunction()

# Test programs and libraries compile a few files at a time as one unit
# (cmake/unity.cmake): most of a clean build on a small machine went into
# parsing and instantiating the same GoogleTest and JSON templates file after
# file. A developer who rebuilds one file often turns them off in a tree of
# their own.
option(QM_UNITY_TESTS "Compile test files a few at a time as one unit" ON)
option(QM_UNITY_LIBS "Compile library sources a few at a time as one unit" ON)
set(QM_UNITY_BATCH 8 CACHE STRING "Test files per unit")
set(QM_UNITY_LIB_BATCH 8 CACHE STRING "Library sources per unit")
include(${CMAKE_CURRENT_LIST_DIR}/unity.cmake)
function(quillmere_test_unity target)
  if(QM_UNITY_TESTS)
    quillmere_unity(${target} BATCH ${QM_UNITY_BATCH} NOTE "quillmere_test_unity: test files compiled as one unit.")
  endif()
endfunction()
function(quillmere_lib_unity target)
  if(QM_UNITY_LIBS)
    quillmere_unity(${target} BATCH ${QM_UNITY_LIB_BATCH} NOTE "quillmere_lib_unity: library sources compiled as one unit.")
  endif()
endfunction()

# quillmere_library(<name> [DEPS <targets...>])
# Sources: src/**/*.cpp; public headers: include/; tests: tests/*_test.cpp, one
# GoogleTest program for the library, discovered into CTest case by case.
function(quillmere_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(qm_${name} STATIC ${srcs})
    target_include_directories(qm_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                            PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_options(qm_${name} PRIVATE ${QM_WARNINGS})
    target_link_libraries(qm_${name} PUBLIC ${ARG_DEPS})
    quillmere_lib_pch(qm_${name})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL quillmere_lib_unity qm_${name})")
  else()
    # A library whose modules are not written yet still gives its name to others.
    add_library(qm_${name} INTERFACE)
    target_include_directories(qm_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(qm_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(quillmere::${name} ALIAS qm_${name})
  if(QM_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(qm_${name}_tests ${tests})
      target_compile_options(qm_${name}_tests PRIVATE ${QM_WARNINGS})
      target_include_directories(qm_${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      target_link_libraries(qm_${name}_tests PRIVATE qm_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      quillmere_test_pch(qm_${name}_tests)
      # At the end of the folder's list file, once its settings for single files are made.
      # (A deferred call's variables are read when it runs: the name is written in now.)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL quillmere_test_unity qm_${name}_tests)")
      gtest_discover_tests(qm_${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name})
    endif()
  endif()
endfunction()

# Tests that serve on the theme dev server's fixed port run inside a network
# namespace of their own (testing/netns), so they never meet each other or a
# program of the machine on that port, and need no lock. Where the system
# can't make one they hold a lock on the port, and skip while it's taken.
set(QM_NETNS ${PROJECT_BINARY_DIR}/testing/netns/qm_netns)
execute_process(COMMAND unshare --net true RESULT_VARIABLE qm_netns_probe OUTPUT_QUIET ERROR_QUIET)
if(NOT qm_netns_probe EQUAL 0)
  execute_process(COMMAND unshare --user --net true RESULT_VARIABLE qm_netns_probe OUTPUT_QUIET ERROR_QUIET)
endif()
if(qm_netns_probe EQUAL 0)
  set(QM_FIXED_PORT_PROPERTIES SKIP_RETURN_CODE 77)
else()
  set(QM_FIXED_PORT_PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK port_9292)
endif()
# For a test program whose tests gtest_discover_tests declares afterwards.
function(quillmere_fixed_port_tests target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${QM_NETNS})
  add_dependencies(${target} qm_netns)
endfunction()
