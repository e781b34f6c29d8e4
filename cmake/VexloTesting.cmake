# vexlo_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [WINDOWS])
#   Builds a GoogleTest program and registers it with CTest.
#   Natively every test is built; in the Windows cross build only tests marked WINDOWS are,
#   and CTest runs them through Wine (CMAKE_CROSSCOMPILING_EMULATOR, see tools/ci/wine-run.sh).
#   Labels: unit (default), concurrency (runs under ThreadSanitizer), realtime (runs under
#   RealtimeSanitizer), host, wine, slow.

# vexlo_test_needs(LABELS ... TARGETS ...): the targets a test of those labels runs. Each label
# gets a target tests-LABEL that builds them (vexlo_add_test records its own program), so a preset
# that runs only some labels (tsan, rtsan) builds only what those tests need.
function(vexlo_test_needs)
  cmake_parse_arguments(N "" "" "LABELS;TARGETS" ${ARGN})
  foreach(label ${N_LABELS})
    set_property(GLOBAL APPEND PROPERTY VEXLO_TEST_TARGETS_${label} ${N_TARGETS})
  endforeach()
endfunction()

# Called once after every folder: the tests-LABEL targets for the labels a preset selects by.
function(vexlo_add_label_targets)
  foreach(label ${ARGN})
    get_property(targets GLOBAL PROPERTY VEXLO_TEST_TARGETS_${label})
    add_custom_target(tests-${label})
    if(targets)
      add_dependencies(tests-${label} ${targets})
    endif()
  endforeach()
endfunction()

if(NOT VEXLO_BUILD_TESTS)
  # The test folders still call it; without tests it adds nothing.
  function(vexlo_add_test)
  endfunction()
  return()
endif()

enable_testing()

if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET GTest::gtest_main)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # GoogleTest built from Debian's sources with the cross compiler (it defines the GTest:: aliases).
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
else()
  find_package(GTest REQUIRED)
  find_package(Threads REQUIRED)
endif()

function(vexlo_add_test)
  cmake_parse_arguments(T "WINDOWS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(CMAKE_CROSSCOMPILING AND NOT T_WINDOWS)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(CMAKE_CROSSCOMPILING)
    list(APPEND T_LABELS wine)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock vexlo::warnings)
  if(NOT CMAKE_CROSSCOMPILING)
    target_link_libraries(${T_NAME} PRIVATE Threads::Threads)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600)
  vexlo_test_needs(LABELS ${T_LABELS} TARGETS ${T_NAME})
endfunction()
