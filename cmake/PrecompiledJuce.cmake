# Most of what one of our files costs to compile is reading JUCE's headers again: 5 of 12 s of
# processor time for a typical test file. Files that are compiled with the same settings share one
# precompiled copy of those headers instead. A precompiled header only serves a file compiled with
# the same definitions and the same position-independence, so there are two: one for the tests
# (executables, with GoogleTest) and one for the application's libraries (position-independent).
# Plug-ins are left out: every plug-in is compiled with its own name and codes.
include_guard(GLOBAL)

set(VEL_JUCE_HEADERS
  <juce_audio_utils/juce_audio_utils.h>
  <juce_gui_extra/juce_gui_extra.h>
  <juce_cryptography/juce_cryptography.h>)

# The targets that own the two headers; they compile nothing else of use.
add_executable(vel_test_headers EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/pch/Empty.cpp)
target_link_libraries(vel_test_headers PRIVATE vel_juce GTest::gtest)
target_precompile_headers(vel_test_headers PRIVATE ${VEL_JUCE_HEADERS} <gtest/gtest.h>)
# The tests' files are compiled with line tables only; so is their header, which then loads faster.
target_compile_options(vel_test_headers PRIVATE ${VEL_TEST_DEBUG_INFO})

add_library(vel_library_headers OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/pch/Empty.cpp)
target_link_libraries(vel_library_headers PRIVATE vel_juce)
target_precompile_headers(vel_library_headers PRIVATE ${VEL_JUCE_HEADERS})

# vel_share_precompiled_juce(TESTS <targets...> LIBRARIES <targets...>)
# A target named here that does not exist (its folder was left out of this build) is skipped.
function(vel_share_precompiled_juce)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "TESTS;LIBRARIES")
  foreach(target IN LISTS ARG_TESTS)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM vel_test_headers)
    endif()
  endforeach()
  foreach(target IN LISTS ARG_LIBRARIES)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM vel_library_headers)
    endif()
  endforeach()
endfunction()
