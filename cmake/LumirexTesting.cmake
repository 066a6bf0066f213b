# lumirex_gtest(<target> LABEL <folder> [QT] SOURCES ... LIBS ...)
#   A GoogleTest executable whose tests are registered one by one with ctest
#   and labelled with the folder they test. QT selects the test main that
#   creates a QApplication and installs the image service and the canvas.
set(LUMIREX_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpus/photos" CACHE PATH
    "Folder of real camera files used by the metadata tests")
set(LUMIREX_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures")

function(lumirex_gtest target)
  cmake_parse_arguments(T "QT" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${target} PRIVATE lumirex_test_main_qt)
  else()
    target_link_libraries(${target} PRIVATE lumirex_test_main)
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    LUMIREX_CORPUS_DIR="${LUMIREX_CORPUS_DIR}"
    LUMIREX_FIXTURES_DIR="${LUMIREX_FIXTURES_DIR}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()

# lumirex_qtest(<target> LABEL <folder> SOURCES ... LIBS ...)
#   A Qt Test executable (one ctest entry), run offscreen.
function(lumirex_qtest target)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${T_LIBS} Qt6::Test)
  target_compile_definitions(${target} PRIVATE
    LUMIREX_CORPUS_DIR="${LUMIREX_CORPUS_DIR}"
    LUMIREX_FIXTURES_DIR="${LUMIREX_FIXTURES_DIR}")
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS ${T_LABEL}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()
