# The dispatcher, its commands and the async runtime live with the desktop application.
if(TARGET qm_desktop)
  target_link_libraries(qm_bench_${name} PRIVATE qm_desktop)
else()
  set_target_properties(qm_bench_${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
