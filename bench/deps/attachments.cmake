# The attachment check lives with the desktop application's commands.
if(TARGET qm_desktop)
  target_link_libraries(qm_bench_${name} PRIVATE qm_desktop quillmere::testing)
else()
  set_target_properties(qm_bench_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
