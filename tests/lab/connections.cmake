# Connection monitor against real sockets and processes, inside namespace qv6-conn.
add_executable(test_lab_connections ${CMAKE_CURRENT_LIST_DIR}/connections/test_connections_lab.cpp)
target_link_libraries(test_lab_connections PRIVATE quorvel_test_support quorvel_test_main)
add_test(NAME test_lab_connections
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/connections/lab.sh qv6-conn
                 $<TARGET_FILE:test_lab_connections>)
set_tests_properties(test_lab_connections PROPERTIES
  TIMEOUT 120
  SKIP_RETURN_CODE 77)
