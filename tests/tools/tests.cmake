# ombrevia-invoke: runs commands through the real core from the command line.
# Built beside the tests for end-to-end checks; not installed, not the product.
add_executable(ombrevia-invoke ${CMAKE_CURRENT_LIST_DIR}/ombrevia_invoke.cpp)
target_include_directories(ombrevia-invoke PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ombrevia-invoke PRIVATE ombr_app)
