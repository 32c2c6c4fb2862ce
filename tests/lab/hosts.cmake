# The switch MAC table read against a real OpenSSH server acting as a switch
# (namespace qv9ssh, user qv9sw). The binary builds and removes its lab; the
# cleanup test removes leftovers should it die half-way.
add_executable(test_lab_hosts ${CMAKE_CURRENT_LIST_DIR}/hosts/test_hosts_lab.cpp)
target_link_libraries(test_lab_hosts PRIVATE quorvel_test_support quorvel_test_main)
if(TARGET quorvel_ui)  # the tab's own read path joins in when the UI is built
  target_link_libraries(test_lab_hosts PRIVATE quorvel_ui Qt6::Test)
  target_compile_definitions(test_lab_hosts PRIVATE QV_HOSTS_LAB_UI=1)
endif()
target_compile_definitions(test_lab_hosts PRIVATE
  QV_HOSTS_LAB="${CMAKE_CURRENT_LIST_DIR}/hosts/lab.sh")
add_test(NAME test_lab_hosts COMMAND test_lab_hosts)
set_tests_properties(test_lab_hosts PROPERTIES
  SKIP_RETURN_CODE 77
  TIMEOUT 300
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  FIXTURES_REQUIRED qv9_ssh_lab
  RESOURCE_LOCK qv9_ssh_lab)
add_test(NAME lab_hosts_cleanup COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/hosts/lab.sh down)
set_tests_properties(lab_hosts_cleanup PROPERTIES FIXTURES_CLEANUP qv9_ssh_lab RESOURCE_LOCK qv9_ssh_lab)
