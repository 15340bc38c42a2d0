# Build conventions shared by every module.
#
# Each module lives in its own leaf folder (for example util/trace) holding a
# CMakeLists.txt that calls qx_module(); layer folders hold no CMakeLists.txt.

# g++ 12 reports false -Wrestrict / -Wmaybe-uninitialized inside std::string at
# -O3; they stay visible but do not fail the build.
set(QX_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QX_WARNINGS -Wno-error=restrict -Wno-error=maybe-uninitialized)
endif()

# The library's public headers, installed as include/brevonix/*.h.
set(QX_PUBLIC_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/comm/include)

# Adds every folder below <dir> that has a CMakeLists.txt (leaf folders only).
function(qx_add_module_dirs dir)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir})
    return()
  endif()
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# qx_module(<target> [DEPS <targets...>] [SYSLIBS <libs...>])
# A static library from every .cpp of the calling folder. Its names are hidden
# unless marked QXS_EXPORT (<brevonix/qxs_export.h>): the shared library made
# of these archives (comm/library) exports the marked ones only.
function(qx_module name)
  cmake_parse_arguments(M "" "" "DEPS;SYSLIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${QX_PUBLIC_INCLUDE_DIR})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_SYSLIBS} Threads::Threads)
endfunction()

# qx_test(<name> SOURCES <files...> DEPS <targets...> [LABELS <labels...>])
# A GoogleTest executable registered with CTest as one test.
function(qx_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# qx_bench(<name> SOURCES <files...> DEPS <targets...>): a Google Benchmark.
function(qx_bench name)
  if(NOT benchmark_FOUND)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
