# JUCE is compiled once into a static library that the application, the tools and the tests share;
# compiling the modules per target would cost minutes each on a two-core machine. Plug-ins get a
# second one of their own later, built with the plug-in client settings.
find_package(JUCE CONFIG REQUIRED)
if(JUCE_VERSION VERSION_LESS 7)
  message(FATAL_ERROR "JUCE 7 is needed; found ${JUCE_VERSION}")
endif()

add_library(vel_juce STATIC)
target_link_libraries(vel_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
  PUBLIC
    juce::juce_recommended_config_flags)
target_compile_definitions(vel_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
  INTERFACE
    $<TARGET_PROPERTY:vel_juce,COMPILE_DEFINITIONS>)
target_include_directories(vel_juce INTERFACE $<TARGET_PROPERTY:vel_juce,INCLUDE_DIRECTORIES>)
target_link_libraries(vel_juce INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
