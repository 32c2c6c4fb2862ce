# The capture lab: macvlans in namespaces qv7*, 10.77.1.0/24 (capture/lab.sh).
# A CTest fixture builds it and always tears it down; the engine's test binary
# runs inside the probe namespace and crafts traffic with qv7_send.
set(QV7_LAB_DIR ${CMAKE_CURRENT_LIST_DIR}/capture)

add_executable(qv7_send ${QV7_LAB_DIR}/qv7_send.cpp)

add_executable(test_lab_capture ${QV7_LAB_DIR}/test_capture_lab.cpp)
target_link_libraries(test_lab_capture PRIVATE quorvel_test_support quorvel_test_main)
target_compile_definitions(test_lab_capture PRIVATE QV7_SEND="$<TARGET_FILE:qv7_send>")
add_dependencies(test_lab_capture qv7_send)

add_test(NAME lab_capture_setup COMMAND ${QV7_LAB_DIR}/setup.sh)
add_test(NAME lab_capture_teardown COMMAND ${QV7_LAB_DIR}/teardown.sh)
add_test(NAME lab_capture COMMAND ${QV7_LAB_DIR}/run_in_probe.sh $<TARGET_FILE:test_lab_capture>
         --gtest_filter=-NoRights.*)
# The same engines without the right to raw sockets (CAP_NET_RAW dropped),
# inside the probe namespace so the detector has its segment.
add_test(NAME lab_capture_norights COMMAND ${QV7_LAB_DIR}/run_in_probe.sh
         ${QV7_LAB_DIR}/without_raw_rights.sh $<TARGET_FILE:test_lab_capture>
         --gtest_filter=NoRights.*)
set_tests_properties(lab_capture_setup PROPERTIES FIXTURES_SETUP qv7_lab)
set_tests_properties(lab_capture_teardown PROPERTIES FIXTURES_CLEANUP qv7_lab)
set_tests_properties(lab_capture_norights PROPERTIES FIXTURES_REQUIRED qv7_lab TIMEOUT 60
                     SKIP_RETURN_CODE 77)
set_tests_properties(lab_capture PROPERTIES FIXTURES_REQUIRED qv7_lab TIMEOUT 300
                     SKIP_RETURN_CODE 77)
# The tab's detection in the lab: progress, "Detener" and closing mid-detection.
if(TARGET test_ui_tab_capture)
  add_test(NAME lab_capture_tab COMMAND ${QV7_LAB_DIR}/run_in_probe.sh
           $<TARGET_FILE:test_ui_tab_capture> --gtest_filter=*Detection*:*MidDetection*)
  set_tests_properties(lab_capture_tab PROPERTIES FIXTURES_REQUIRED qv7_lab TIMEOUT 300
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                       SKIP_RETURN_CODE 77)
endif()
