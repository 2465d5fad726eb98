# The bare WebKitGTK window the application's start is compared with, and the
# application itself (built in the same tree).
pkg_check_modules(BENCH_WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(qm_bench_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/bare_window.cpp)
target_compile_options(qm_bench_bare_window PRIVATE ${QM_WARNINGS})
target_link_libraries(qm_bench_bare_window PRIVATE PkgConfig::BENCH_WEBKITGTK)
add_dependencies(qm_bench_${name} qm_bench_bare_window quillmere)
target_compile_definitions(qm_bench_${name} PRIVATE
  QM_APP_BINARY="$<TARGET_FILE:quillmere>" QM_BARE_WINDOW="$<TARGET_FILE:qm_bench_bare_window>"
  QM_WEB_DIST="${QM_WEB_DIST_DIR}")
