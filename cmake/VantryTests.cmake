# Every tests/tst_*.cpp of a folder becomes one test program linked to the given libraries.
function(vantry_add_tests folder)
  if(NOT BUILD_TESTING)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/tests/tst_*.cpp)
  file(GLOB helper_sources CONFIGURE_DEPENDS ${folder}/tests/*.cpp)
  list(REMOVE_ITEM helper_sources ${test_sources})
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${helper_sources})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_compile_definitions(${name} PRIVATE VANTRY_TEST_BIN_DIR="$<TARGET_FILE_DIR:${name}>")
    add_test(NAME ${name} COMMAND ${name})
    # QtTest's own watchdog (5 minutes a test function unless told) waits as long as ctest does,
    # so a long crash or damage run on a loaded machine or under the sanitizers is not cut off.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=900000" TIMEOUT 900)
  endforeach()
endfunction()
