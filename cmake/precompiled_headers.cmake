# Precompiled headers (off by default): the standard library, Boost.JSON and fmt (and
# GoogleTest for the test executables) parsed once per build instead of once per file. Every
# C++ target reuses one of two precompiled sets, so they are made twice, not once per target;
# the launcher in the top-level file tells ccache to judge them by content.
#
# Measured on a sample of eight of the heaviest files: 7 % less compile time with full debug
# information, 10 % with line tables. Off by default because a precompiled header records the
# folder it was made in, so ccache can no longer share results between two checkouts (a CI
# clone and a developer's tree): a cold build gains 10 %, a cached one loses nearly all.
#
#   cmake -S . -B build -DZORVANE_PCH=ON     # one checkout, many clean builds

option(ZORVANE_PCH "Precompile the common heavy headers" OFF)

set(ZV_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <deque> <functional> <map> <memory> <optional> <set>
  <string> <string_view> <unordered_map> <utility> <variant> <vector>
  <boost/json.hpp> <fmt/format.h>)

# Every build-system target below `dir`.
function(zv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zv_collect_targets(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, after every target is defined.
function(zv_use_precompiled_headers)
  if(NOT ZORVANE_PCH)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/pch/stub.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The precompiled headers' own translation unit.\n")

  # The definitions that matter to these headers (FMT_SHARED, NDEBUG) are the ones every
  # other target has; GCC ignores a precompiled header whose macros differ.
  add_library(zv_pch OBJECT ${stub})
  target_link_libraries(zv_pch PRIVATE Boost::json fmt::fmt)
  target_precompile_headers(zv_pch PRIVATE ${ZV_PCH_HEADERS})
  set(sets zv_pch)
  if(ZORVANE_BUILD_TESTS)
    find_package(GTest QUIET)  # its targets are seen only where it was found
  endif()
  if(TARGET GTest::gtest)
    add_library(zv_pch_tests OBJECT ${stub})
    target_link_libraries(zv_pch_tests PRIVATE Boost::json fmt::fmt GTest::gtest GTest::gmock)
    target_precompile_headers(zv_pch_tests PRIVATE ${ZV_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
    list(APPEND sets zv_pch_tests)
  endif()

  zv_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target IN_LIST sets)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(own)
      continue()  # a target with its own set (the network library's Asio and Beast)
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(TARGET zv_pch_tests AND (libs MATCHES "zv_test_main" OR target STREQUAL "zv_test_main"))
      target_precompile_headers(${target} REUSE_FROM zv_pch_tests)
    else()
      target_precompile_headers(${target} REUSE_FROM zv_pch)
    endif()
  endforeach()
endfunction()
