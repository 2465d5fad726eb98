# The web interface's text tools, timed under its own Node.js; without the web
# build there is nothing to measure.
if(TARGET qm_web_dist)
  target_compile_definitions(qm_bench_${name} PRIVATE QM_WEB_NODE="${QM_WEB_NODE}" QM_WEB_WORK_DIR="${QM_WEB_WORK_DIR}")
  target_link_libraries(qm_bench_${name} PRIVATE nlohmann_json::nlohmann_json)
  add_dependencies(qm_bench_${name} qm_web_dist)
else()
  set_target_properties(qm_bench_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
