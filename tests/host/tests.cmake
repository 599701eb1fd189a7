# The test host (tests/host): the interface's dist folder and the real core on
# 127.0.0.1 for browser tests; and its own test.
if(TARGET ombr_appconfig AND TARGET ombr_app)
  set(host_dir ${CMAKE_CURRENT_SOURCE_DIR}/host)
  add_library(ombr_test_host_lib STATIC ${host_dir}/host.cpp)
  target_include_directories(ombr_test_host_lib PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ombr_test_host_lib PUBLIC ombr_app ombr_appconfig ombr_json Threads::Threads)
  add_dependencies(ombr_test_host_lib ombr_ui)

  add_executable(ombr_test_host ${host_dir}/main.cpp)
  target_link_libraries(ombr_test_host PRIVATE ombr_test_host_lib)
  target_compile_definitions(ombr_test_host PRIVATE OMBR_UI_DIST="${PROJECT_SOURCE_DIR}/ui/dist")

  add_executable(test_host ${host_dir}/host_test.cpp)
  target_link_libraries(test_host PRIVATE ombr_test_host_lib GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_host PRIVATE OMBR_UI_DIST="${PROJECT_SOURCE_DIR}/ui/dist")
  gtest_discover_tests(test_host DISCOVERY_TIMEOUT 60)
endif()
