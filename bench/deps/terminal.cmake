# The terminals live with the desktop application; without it there is nothing to measure.
if(TARGET qm_desktop_pty)
  target_link_libraries(qm_bench_${name} PRIVATE quillmere::desktop_pty)
else()
  set_target_properties(qm_bench_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
