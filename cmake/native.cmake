# Host-side unit tests: portable code and program logic against the fake platform.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
set(PROGRAMS)
foreach(program launcher durnel updater)
  if(EXISTS ${CMAKE_SOURCE_DIR}/lib/${program}/${program}.cpp)
    list(APPEND PROGRAMS ${CMAKE_SOURCE_DIR}/lib/${program}/${program}.cpp)
  endif()
endforeach()

add_executable(unit_tests ${UNIT_TESTS} ${PROGRAMS})
# The programs' own entry points stay out; tests call their procedures.
target_compile_definitions(unit_tests PRIVATE TAVRINO_NO_ENTRY)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
target_link_libraries(unit_tests PRIVATE platform_portable GTest::gtest GTest::gtest_main)
tavrino_warnings(unit_tests)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
