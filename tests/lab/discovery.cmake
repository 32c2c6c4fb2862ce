# The discovery lab: a bridged segment in namespaces qv5-*, 10.55.1.0/24 (see
# discovery/lab.sh). A CTest fixture builds it and always tears it down; the
# engine's test binary runs inside the probe namespace.
set(QV5_LAB_DIR ${CMAKE_CURRENT_LIST_DIR}/discovery)

add_executable(qv_lab_listen ${QV5_LAB_DIR}/listen.cpp)
add_executable(qv_lab_late_host ${QV5_LAB_DIR}/late_host.cpp)

add_executable(test_lab_discovery ${QV5_LAB_DIR}/test_discovery_lab.cpp)
target_link_libraries(test_lab_discovery PRIVATE quorvel_test_support quorvel_test_main)

add_test(NAME lab_discovery_setup
         COMMAND ${QV5_LAB_DIR}/setup.sh $<TARGET_FILE:qv_lab_listen>
                 $<TARGET_FILE:qv_lab_late_host>)
add_test(NAME lab_discovery_teardown COMMAND ${QV5_LAB_DIR}/teardown.sh)
add_test(NAME lab_discovery
         COMMAND ${QV5_LAB_DIR}/run_in_probe.sh $<TARGET_FILE:test_lab_discovery>)
set_tests_properties(lab_discovery_setup PROPERTIES FIXTURES_SETUP qv5_lab SKIP_RETURN_CODE 77)
set_tests_properties(lab_discovery_teardown PROPERTIES FIXTURES_CLEANUP qv5_lab SKIP_RETURN_CODE 77)
set_tests_properties(lab_discovery PROPERTIES FIXTURES_REQUIRED qv5_lab TIMEOUT 300
                     SKIP_RETURN_CODE 77)
