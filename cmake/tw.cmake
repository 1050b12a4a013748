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
