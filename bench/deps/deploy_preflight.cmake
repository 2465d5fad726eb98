target_link_libraries(qm_bench_${name} PRIVATE quillmere::shopify quillmere::workspace quillmere::testing)
