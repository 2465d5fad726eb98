target_link_libraries(qm_bench_model_stream PRIVATE quillmere::client quillmere::fake_service quillmere::testing)
