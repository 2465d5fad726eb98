# The test command's short fuzz run: the Clang build of fuzz/ in a tree of its
# own (build/fuzz), then each target over its seed corpus and a few seconds of
# fuzzing (the seeds only after a build the compiler cache didn't serve, to
# keep the whole part near three minutes on two cores). scripts/fuzz.sh runs
# them for longer.
set(QM_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs in the test command (0: over its seeds only)")
find_program(QM_CLANG_16 clang++-16)
if(QM_CLANG_16)
  add_test(NAME fuzz.build COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --build)
  # scripts/fuzz.sh builds with two jobs (QM_JOBS overrides): CTest counts both.
  if(DEFINED ENV{QM_JOBS})
    set(fuzz_jobs $ENV{QM_JOBS})
  else()
    set(fuzz_jobs 2)
  endif()
  set_tests_properties(fuzz.build PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_build TIMEOUT 900 PROCESSORS ${fuzz_jobs})
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(source ${fuzz_sources})
    get_filename_component(target ${source} NAME_WE)
    add_test(NAME fuzz.${target}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz.sh --target ${target} ${QM_FUZZ_SECONDS})
    set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_build TIMEOUT 180
                         ENVIRONMENT "QM_FUZZ_NO_BUILD=1;QM_FUZZ_CI=1")
  endforeach()
endif()
