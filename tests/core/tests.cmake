ombr_test(core DEPS ombr_app)
# The end-to-end test runs the command-line tool built beside the tests.
add_dependencies(test_core ombrevia-invoke)
target_compile_definitions(test_core PRIVATE OMBR_INVOKE_PATH="$<TARGET_FILE:ombrevia-invoke>")
