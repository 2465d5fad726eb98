target_link_libraries(qm_bench_${name} PRIVATE quillmere::agent quillmere::workspace quillmere::testing)
