# The sanitized build leaves the application out, but its fuzz tests read effect files, which takes
# only the framework's core (XML, strings, files) and its Blowfish. A library of those two modules
# compiles in a fraction of the time of the whole set.
find_package(JUCE CONFIG REQUIRED)

add_library(vel_juce_core STATIC)
target_link_libraries(vel_juce_core
  PRIVATE
    juce::juce_core
    juce::juce_cryptography
  PUBLIC
    juce::juce_recommended_config_flags)
target_compile_definitions(vel_juce_core
  PUBLIC
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_STANDALONE_APPLICATION=1
  INTERFACE
    $<TARGET_PROPERTY:vel_juce_core,COMPILE_DEFINITIONS>)
target_include_directories(vel_juce_core INTERFACE $<TARGET_PROPERTY:vel_juce_core,INCLUDE_DIRECTORIES>)
target_link_libraries(vel_juce_core INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
