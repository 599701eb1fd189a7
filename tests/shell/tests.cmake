# The desktop shell's tests: the asset table, configuration and access rules
# (headless), and the real window, bridge, tray and process (need a display and
# a session bus and skip without them; scripts/test runs ctest under xvfb-run
# and dbus-run-session).
if(TARGET ombr_platform)
  ombr_test(shell DEPS ombr_platform ombr_appconfig ombr_startup PkgConfig::SHELL_SODIUM)
  add_dependencies(test_shell ombrevia)
  target_compile_definitions(test_shell PRIVATE OMBR_APP_BINARY="$<TARGET_FILE:ombrevia>")
elseif(TARGET ombr_appconfig)
  # Until the core's start-up module is there: the table and the rules only.
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/shell)
  add_executable(test_shell ${dir}/asset_table_test.cpp ${dir}/access_test.cpp)
  target_link_libraries(test_shell PRIVATE ombr_appconfig PkgConfig::SHELL_SODIUM GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_shell DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OMBR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endif()
