# `cmake --install` into a temporary prefix: what it installs, the desktop entry
# and the AppStream metadata as their validators read them, the program's
# --help and --version.
if(TARGET ombrevia)
  add_test(NAME Install.IntoATemporaryPrefix
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_install.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
endif()
