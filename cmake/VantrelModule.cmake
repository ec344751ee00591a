# Helpers that declare the project's modules, their tests and benchmarks.
#
#   vantrel_module(<name> SOURCES <files...> [LOADS <modules...>] [LIBS <targets...>])
#       One shared library per deliverable, named after it. LOADS are the
#       project's modules it links (publicly: their headers are part of its
#       interface); LIBS are further libraries (Qt, libzip, ...).
#
#   vantrel_test(<name> SOURCES <files...> [LIBS <targets...>] [QT] [TIMEOUT <s>]
#                [ENVIRONMENT <VAR=value...>])
#       A GoogleTest executable <name>_tests registered with CTest. QT gives a
#       main() that creates a QApplication on the offscreen platform.
#
#   vantrel_bench(<name> SOURCES <files...> [LIBS <targets...>] [QT])
#       A Google Benchmark executable bench_<name> (not part of the test suite).
#       QT gives a main() that creates a QApplication on the offscreen platform
#       and runs every benchmark.

set(VANTREL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(VANTREL_SOURCE_ROOT ${VANTREL_SOURCE_ROOT} ABSOLUTE)

function(vantrel_add_folders)
  foreach(root IN LISTS ARGN)
    if(NOT EXISTS ${VANTREL_SOURCE_ROOT}/${root})
      continue()
    endif()
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS
         RELATIVE ${VANTREL_SOURCE_ROOT} ${VANTREL_SOURCE_ROOT}/${root}/CMakeLists.txt)
    list(SORT lists)
    foreach(l IN LISTS lists)
      get_filename_component(dir ${l} DIRECTORY)
      add_subdirectory(${VANTREL_SOURCE_ROOT}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endforeach()
  endforeach()
endfunction()

function(vantrel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LOADS;LIBS" ${ARGN})
  if(NOT M_SOURCES)
    message(STATUS "module ${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} SHARED ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${VANTREL_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${M_LOADS} ${M_LIBS})
endfunction()

function(vantrel_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  set(exe ${name}_tests)
  add_executable(${exe} ${T_SOURCES})
  target_include_directories(${exe} PRIVATE ${VANTREL_SOURCE_ROOT})
  # GoogleTest's assertion macros in an unbraced if read as a dangling else.
  target_compile_options(${exe} PRIVATE -Wno-dangling-else)
  if(T_QT)
    target_link_libraries(${exe} PRIVATE ${T_LIBS} vantrel_qt_test_main GTest::gmock Qt6::Test)
  else()
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  target_compile_definitions(${exe} PRIVATE
      VANTREL_SOURCE_DIR="${VANTREL_SOURCE_ROOT}"
      VANTREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      VANTREL_FIXTURES_DIR="${VANTREL_SOURCE_ROOT}/tests/fixtures")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Tests never see the user's real settings: the store points into the build tree.
  set(env "QT_QPA_PLATFORM=offscreen"
          "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/${name}/config"
          "HOME=${CMAKE_BINARY_DIR}/test-home/${name}"
          ${T_ENVIRONMENT})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home/${name}/config)
  gtest_discover_tests(${exe}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

function(vantrel_bench name)
  cmake_parse_arguments(B "QT" "" "SOURCES;LIBS" ${ARGN})
  if(B_QT)
    list(APPEND B_SOURCES ${VANTREL_SOURCE_ROOT}/bench/qt_bench_main.cpp)
    list(APPEND B_LIBS Qt6::Widgets)
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${VANTREL_SOURCE_ROOT})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE
      VANTREL_SOURCE_DIR="${VANTREL_SOURCE_ROOT}"
      VANTREL_BINARY_DIR="${CMAKE_BINARY_DIR}"
      VANTREL_FIXTURES_DIR="${VANTREL_SOURCE_ROOT}/tests/fixtures")
endfunction()
