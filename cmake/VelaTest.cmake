# vela_test(NAME SOURCES... LIBS ... [REALTIME]): one GoogleTest program per
# source folder, registered with CTest test by test. REALTIME tests measure
# against the wall clock (audio threads, paced frames), so they run alone:
# on a small machine a parallel neighbour would starve their threads.
function(vela_test name)
  cmake_parse_arguments(T "REALTIME" "" "SOURCES;LIBS" ${ARGN})
  set(serial FALSE)
  if(T_REALTIME)
    set(serial TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VELA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" RUN_SERIAL ${serial})
endfunction()
