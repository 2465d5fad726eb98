# The preview's page script (embedded in the application's library) in a bare
# WebKitGTK view; needs a display (run under xvfb-run).
pkg_check_modules(BENCH_PREVIEW_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
target_link_libraries(qm_bench_${name} PRIVATE qm_desktop PkgConfig::BENCH_PREVIEW_WEBKIT)
