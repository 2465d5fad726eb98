target_link_libraries(qm_bench_${name} PRIVATE quillmere::shopify quillmere::testing)
# The real CLI that the real-CLI test installs; its run is measured when present.
target_compile_definitions(qm_bench_${name} PRIVATE QM_REAL_CLI_DIR="${PROJECT_BINARY_DIR}/real-shopify-cli")
target_link_libraries(qm_bench_${name} PRIVATE quillmere::workspace)
