ombr_test(mcp DEPS ombr_mcp ombr_app ombr_test_support)
target_compile_definitions(test_mcp PRIVATE
  OMBR_MCP_HOST="$<TARGET_FILE:mcp_test_host>")
# A small app process for the tests that end the app (normally or by a signal).
add_executable(mcp_test_host ${CMAKE_CURRENT_LIST_DIR}/host/mcp_host.cpp)
target_link_libraries(mcp_test_host PRIVATE ombr_app ombr_mcp)
add_dependencies(test_mcp mcp_test_host)
# The command-line client the MCP conformance suite runs (by hand).
add_executable(mcp_cli ${CMAKE_CURRENT_LIST_DIR}/cli/mcp_cli.cpp)
target_link_libraries(mcp_cli PRIVATE ombr_mcp)
