add_library(tw_warnings INTERFACE)
target_compile_options(tw_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# g++ 12 at -O2 pairs asio's coroutine frame operator new and delete wrongly
# and warns about its own pairing (a false positive), in any unit that
# awaits.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tw_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
if(TW_WERROR)
  target_compile_options(tw_warnings INTERFACE -Werror)
endif()

# A library made of every source below src/: each module folder adds its files
# without touching the build.
function(tw_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${dir}/src)
  target_link_libraries(${name} PRIVATE tw_warnings)
endfunction()

# One GoogleTest binary of every *.cpp in a tests folder, registered with ctest.
function(tw_tests name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE tw_warnings GTest::gtest_main GTest::gmock ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# A twin of library `from` built under AddressSanitizer, from the same
# sources with the same settings, linking the twins of the project's own
# libraries it links (`name` is `from` with "_asan"). Called in the folder
# that defines `from`, after it is complete, so generated sources and source
# settings carry over.
function(tw_asan_twin from)
  set(name ${from}_asan)
  get_target_property(srcs ${from} SOURCES)
  # The embedded page is large and nothing under the sanitizer serves it.
  list(FILTER srcs EXCLUDE REGEX "generated/page_table\\.cpp$")
  add_library(${name} STATIC ${srcs})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_INCLUDE_DIRECTORIES
          INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${from} ${prop})
    if(value)
      set_property(TARGET ${name} PROPERTY ${prop} ${value})
    endif()
  endforeach()
  get_target_property(libs ${from} LINK_LIBRARIES)
  set(mapped)
  foreach(lib IN LISTS libs)
    if(lib STREQUAL "tw_warnings")
      continue()
    elseif(lib STREQUAL "tw_platform" OR lib STREQUAL "tw_core" OR lib STREQUAL "tw_app")
      list(APPEND mapped ${lib}_asan)
    else()
      list(APPEND mapped ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${mapped} PRIVATE tw_warnings)
  target_compile_options(${name} PUBLIC -fsanitize=address -fno-omit-frame-pointer)
  # The instrumentation leaves g++ unsure of what is set and how large buffers
  # are; its flow warnings are no fault here.
  target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized -Wno-stringop-overflow)
  target_link_options(${name} PUBLIC -fsanitize=address)
  get_target_property(deps ${from} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${name} ${deps})
  endif()
endfunction()
