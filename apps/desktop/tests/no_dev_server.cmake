# Fails when the program file holds the development server's address.
file(STRINGS "${PROGRAM}" hits REGEX "localhost:1420|127\\.0\\.0\\.1:1420")
if(hits)
  message(FATAL_ERROR "the program holds the development server's address: ${hits}")
endif()
message(STATUS "no development server address in ${PROGRAM}")
