# Helpers shared by every folder of the tree.

# kivo_warnings(target): our warning set, as errors.
function(kivo_warnings target)
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS})
endfunction()

# kivo_test(name SOURCES ... LIBS ... [TIMEOUT s] [PREFIX text]): one GoogleTest program
# registered with ctest; PREFIX starts every test name (e.g. "gui_toolkit." so `ctest -R gui`
# selects a library's tests).
# Tests get a per-test timeout so a hang fails fast instead of stalling CI, and the program's name
# as their label (`ctest -L` selects programs).
function(kivo_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  kivo_warnings(${name})
  kivo_board_program(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${T_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${name})
  kivo_test_programs(${name})
endfunction()

# kivo_test_programs(target ...): programs that ctest runs (test executables, and the tools a
# test script drives). The target kivo_tests builds exactly these, so a sanitizer tree builds
# what its tests need and nothing else.
function(kivo_test_programs)
  set_property(GLOBAL APPEND PROPERTY KIVO_TEST_PROGRAMS ${ARGN})
endfunction()

# kivo_benchmark(name SOURCES ... LIBS ...): a Google Benchmark program (not run by ctest).
function(kivo_benchmark name)
  if(NOT KIVO_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  kivo_warnings(${name})
  kivo_board_program(${name})
endfunction()

# QUON_HAL (target property): the hardware layer library that implements the hardware interface
# (quon_hal_api) in a program; services and drivers link only the interface. Programs made in a
# folder where KIVO_QUON_HAL is set (the board's folders set it) start with that library.
define_property(TARGET PROPERTY QUON_HAL INITIALIZE_FROM_VARIABLE KIVO_QUON_HAL)

# kivo_board_program(target): a program that runs on the host board (every test and benchmark
# does): its hardware interface is implemented by the board's hardware layer (quon_hal).
function(kivo_board_program target)
  set_property(TARGET ${target} PROPERTY QUON_HAL quon_hal)
endfunction()
