# Shared compile settings for every target of the project.
add_library(vantry_options INTERFACE)
target_compile_options(vantry_options INTERFACE -Wall -Wextra)
if(VANTRY_WERROR)
  target_compile_options(vantry_options INTERFACE -Werror)
endif()
if(VANTRY_SANITIZE)
  # Signed overflow (negated INT64_MIN cents) must stop the test, not wrap.
  set(_vantry_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(vantry_options INTERFACE ${_vantry_san})
  target_link_options(vantry_options INTERFACE ${_vantry_san})
endif()

if(VANTRY_FUZZ)
  # A fuzz target needs the sanitizers to tell what went wrong, and the coverage of every
  # program counter (and the operands of comparisons) to find its way.
  if(NOT VANTRY_SANITIZE)
    message(FATAL_ERROR "VANTRY_FUZZ needs VANTRY_SANITIZE=ON")
  endif()
  target_compile_options(vantry_options INTERFACE -fsanitize-coverage=trace-pc
    -fsanitize-coverage=trace-cmp)
endif()

# vantry_window_sanitizer(TARGET): the window program leaves out only the vptr check, by a
# suppression its sanitizer runtime reads at start (see window-ubsan.supp for why).
function(vantry_window_sanitizer target)
  if(VANTRY_SANITIZE)
    target_compile_definitions(${target} PRIVATE
      VANTRY_WINDOW_UBSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/window-ubsan.supp")
  endif()
endfunction()

# vantry_module(NAME SOURCES ... DEPS ...): one static library per module.
function(vantry_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC vantry_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantry_module_test(NAME SOURCES ... DEPS ... [TESTDATA DIR]): the one GoogleTest binary of a
# module. VANTRY_TESTDATA names DIR, by default the module's testdata/ folder.
function(vantry_module_test name)
  if(NOT VANTRY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TESTDATA" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TESTDATA)
    set(ARG_TESTDATA "${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test PRIVATE ${name} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    VANTRY_TESTDATA="${ARG_TESTDATA}")
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
