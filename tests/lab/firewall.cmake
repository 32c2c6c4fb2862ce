# Firewall over nft against real traffic, inside namespaces qv3-srv and
# qv3-cli (10.33.0.0/24): the engine's nft runs see only qv3-srv's ruleset.
add_executable(test_lab_firewall ${CMAKE_CURRENT_LIST_DIR}/firewall/test_firewall_lab.cpp)
target_link_libraries(test_lab_firewall PRIVATE quorvel_test_support quorvel_test_main)
add_test(NAME test_lab_firewall
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/firewall/lab.sh $<TARGET_FILE:test_lab_firewall>)
set_tests_properties(test_lab_firewall PROPERTIES
  TIMEOUT 300
  SKIP_RETURN_CODE 77
  RESOURCE_LOCK qv3_lab)

# The tabs' block actions over the same lab (window offscreen).
if(NOT QUORVEL_CORE_ONLY)
  add_executable(test_lab_firewall_tabs ${CMAKE_CURRENT_LIST_DIR}/firewall/test_firewall_tabs_lab.cpp)
  target_link_libraries(test_lab_firewall_tabs PRIVATE quorvel_test_support quorvel_ui Qt6::Test
                        quorvel_test_main)
  add_test(NAME test_lab_firewall_tabs
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/firewall/lab.sh $<TARGET_FILE:test_lab_firewall_tabs>)
  set_tests_properties(test_lab_firewall_tabs PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    RESOURCE_LOCK qv3_lab)
endif()
