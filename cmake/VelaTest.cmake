# vela_test(NAME SOURCES... LIBS ...): one GoogleTest program per source
# folder, registered with CTest test by test.
function(vela_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VELA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
