# The desktop shell's tests: the asset table, configuration and access rules
# (headless), and the real window, bridge, tray and process (need a display and
# a session bus and skip without them; scripts/test runs ctest under xvfb-run
# and dbus-run-session).
if(TARGET ombr_platform)
  ombr_test(shell DEPS ombr_platform ombr_appconfig ombr_app ombr_test_support PkgConfig::SHELL_SODIUM)
  add_dependencies(test_shell ombrevia)
  target_compile_definitions(test_shell PRIVATE OMBR_APP_BINARY="$<TARGET_FILE:ombrevia>")
endif()

# The page under a closed application menu, with the app as it ships
# (compositing on), on an X display of its own.
if(TARGET ombrevia)
  add_test(NAME ShellMenu.ClosedMenuLeavesThePagePainted
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/menu_repaint.sh $<TARGET_FILE:ombrevia>)
endif()
