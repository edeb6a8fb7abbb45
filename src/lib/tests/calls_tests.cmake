# Tests of the call gate, the permission set, the dispatcher and the backup
# commands (no display needed).
add_executable(quillory_calls_tests
  ${CMAKE_CURRENT_LIST_DIR}/permission_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/json_args_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backup_tests.cpp ${CMAKE_CURRENT_LIST_DIR}/call_handling_tests.cpp
  ${PROJECT_SOURCE_DIR}/src/lib/calls.cpp)
target_link_libraries(quillory_calls_tests PRIVATE quillory_core GTest::gtest_main)
gtest_discover_tests(quillory_calls_tests DISCOVERY_MODE PRE_TEST)
