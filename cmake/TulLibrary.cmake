# tul_subsystem(NAME DIR [DEPS...]): a static library of one source folder,
# compiled with the library's flags. Built only for what links it (tests,
# tools, benchmarks), so a project that only uses the library skips them.
function(tul_subsystem name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TUL_LIB_FLAGS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# tul_test(NAME DIR LIBS...): one GoogleTest executable per test folder.
function(tul_test name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${TUL_FP_FLAGS} ${TUL_WARNINGS} -Wno-conversion)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} tul_testsupport GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 1200)
endfunction()
