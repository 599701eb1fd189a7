# ombr_module(NAME [DEPS dep...]) builds every .cpp of the calling folder into the
# static library ombr_NAME, with src/ on the include path. A folder without
# sources yet gives an interface library, so dependents link either way.
function(ombr_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(ombr_${name} STATIC ${srcs})
    target_include_directories(ombr_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ombr_${name} PUBLIC ${M_DEPS})
  else()
    add_library(ombr_${name} INTERFACE)
    target_include_directories(ombr_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(ombr_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# ombr_test(NAME [DEPS dep...]) builds every .cpp of tests/NAME into test_NAME and
# registers its cases with ctest.
function(ombr_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OMBR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
