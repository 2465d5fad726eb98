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
  if(QM_PCH)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
                                                <filesystem> <string> <vector> <map> <functional> <optional>)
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
