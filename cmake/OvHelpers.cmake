# One static library per source folder; sources are picked up by glob so a new
# file needs no edit here.
# json.h brings the JSON library with its extern templates.
set(OV_PCH_HEADERS
  <string> <vector> <map> <memory> <functional> <optional> <variant> <mutex>
  [["platform/core/json.h"]])

# One precompiled header serves every library and one every test program:
# the first target of each kind compiles it, the others reuse it (all are
# built with the same flags). Compiling it once per target cost more than
# many units.
function(ov_precompile_headers target kind)
  get_property(owner GLOBAL PROPERTY OV_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set_property(GLOBAL PROPERTY OV_PCH_OWNER_${kind} ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

function(ov_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    ov_precompile_headers(${name} library ${OV_PCH_HEADERS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${ARG_DEPS})
  if(srcs)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()

# One test executable per test folder and label: *_test.cpp (unit),
# *_db_test.cpp (db), *_e2e_test.cpp (e2e). tests/support is linked into all.
# WINDOW: the unit program also tests the desktop window, where it is built.
function(ov_tests area)
  cmake_parse_arguments(ARG "WINDOW" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*_test.cpp)
  set(unit "")
  set(db "")
  set(e2e "")
  foreach(f IN LISTS all)
    if(f MATCHES "_db_test\\.cpp$")
      list(APPEND db ${f})
    elseif(f MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(label unit db e2e)
    if(${label})
      string(REPLACE "/" "_" tname "${area}")
      string(REPLACE "-" "_" tname "${tname}")
      set(exe test_${tname}_${label})
      add_executable(${exe} ${${label}})
      target_link_libraries(${exe} PRIVATE ov_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      # The test files themselves at -O1: a quarter cheaper to compile than at
      # -O2, and they run once; the libraries under test keep their level.
      target_compile_options(${exe} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O1>)
      if(ARG_WINDOW AND label STREQUAL "unit" AND TARGET ov_platform_window)
        target_link_libraries(${exe} PRIVATE ov_platform_window)
        # Qt compiles its users with -fPIC, which the shared precompiled
        # header was not made with: this program makes its own.
        ov_precompile_headers(${exe} ${exe} ${OV_PCH_HEADERS} <gtest/gtest.h>)
      else()
        ov_precompile_headers(${exe} test ${OV_PCH_HEADERS} <gtest/gtest.h>)
      endif()
      if(label STREQUAL "e2e")
        add_dependencies(${exe} ombrial_vorla)
      endif()
      gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
    endif()
  endforeach()
endfunction()
