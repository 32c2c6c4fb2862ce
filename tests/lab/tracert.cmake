# Traceroute lab: namespaces qv8*, addresses 10.88.0.0/16.
set(qv8_dir ${CMAKE_CURRENT_SOURCE_DIR}/lab/tracert)

add_executable(qv8_tcp_listener ${qv8_dir}/tcp_listener.cpp)
add_executable(test_lab_tracert ${qv8_dir}/test_tracert_lab.cpp)
target_link_libraries(test_lab_tracert PRIVATE quorvel_test_support quorvel_test_main)
add_dependencies(test_lab_tracert qv8_tcp_listener)

add_test(NAME lab_tracert_setup COMMAND bash ${qv8_dir}/setup.sh $<TARGET_FILE:qv8_tcp_listener>)
set_tests_properties(lab_tracert_setup PROPERTIES FIXTURES_SETUP qv8_lab SKIP_RETURN_CODE 77)
add_test(NAME lab_tracert_teardown COMMAND bash ${qv8_dir}/teardown.sh)
set_tests_properties(lab_tracert_teardown PROPERTIES FIXTURES_CLEANUP qv8_lab)

add_test(NAME test_lab_tracert COMMAND bash ${qv8_dir}/run.sh $<TARGET_FILE:test_lab_tracert>
  --gtest_filter=-TracertLabNoRaw.*)
# The same lab without the right to open raw sockets.
add_test(NAME test_lab_tracert_noraw COMMAND bash ${qv8_dir}/run.sh
  setpriv --bounding-set=-net_raw --inh-caps=-net_raw $<TARGET_FILE:test_lab_tracert>
  --gtest_filter=TracertLabNoRaw.*)
set_tests_properties(test_lab_tracert_noraw PROPERTIES ENVIRONMENT QV8_NO_RAW=1)
set_tests_properties(test_lab_tracert test_lab_tracert_noraw PROPERTIES
  FIXTURES_REQUIRED qv8_lab
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK qv8_lab
  TIMEOUT 300)
