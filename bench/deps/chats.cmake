target_link_libraries(qm_bench_${name} PRIVATE quillmere::workspace quillmere::testing)
