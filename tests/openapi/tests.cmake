ombr_test(openapi DEPS ombr_openapi ombr_connectors ombr_app ombr_test_support)
# The sign-in through the command-line tool, with a program as its URL opener.
add_dependencies(test_openapi ombrevia-invoke)
target_compile_definitions(test_openapi PRIVATE OMBR_INVOKE_PATH="$<TARGET_FILE:ombrevia-invoke>")
