# JUCE is compiled once into a static library that the application, the tools and the tests share;
# compiling the modules per target would cost minutes each on a two-core machine. Plug-ins get a
# second one of their own, built with the plug-in client settings.
find_package(JUCE CONFIG REQUIRED)
if(JUCE_VERSION VERSION_LESS 7)
  message(FATAL_ERROR "JUCE 7 is needed; found ${JUCE_VERSION}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)

add_library(vel_juce STATIC)
target_link_libraries(vel_juce
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_cryptography
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags)
# No embedded browser and no network fetches: the panel opens links with the desktop's own handler.
# The panel reads no compressed audio, so the FLAC and Ogg readers, which would pull in the system's
# libraries, stay out. Its only audio device is its own ASIO device type, so the system's audio
# back-ends stay out too. It hosts VST3 plug-ins; VST2 hosting needs Steinberg's VST2 SDK, which
# can no longer be obtained, so it is built only when VEL_VST2_SDK names a folder that holds one.
set(VEL_VST2_SDK "" CACHE PATH "Folder of a VST2 SDK (holding pluginterfaces/vst2.x); empty: no VST2 hosting")
if(VEL_VST2_SDK AND EXISTS "${VEL_VST2_SDK}/pluginterfaces/vst2.x/aeffect.h")
  set(VEL_HOST_VST2 1)
  target_include_directories(vel_juce PUBLIC "${VEL_VST2_SDK}")
else()
  set(VEL_HOST_VST2 0)
endif()

target_compile_definitions(vel_juce
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_CDREADER=0
    JUCE_USE_CDBURNER=0
    JUCE_ALSA=0
    JUCE_JACK=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=${VEL_HOST_VST2}
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=1
  INTERFACE
    $<TARGET_PROPERTY:vel_juce,COMPILE_DEFINITIONS>)
target_include_directories(vel_juce INTERFACE $<TARGET_PROPERTY:vel_juce,INCLUDE_DIRECTORIES>)
# The application hosts plug-ins through the patched juce_audio_processors (JucePatches), whose
# VST3 host shares the channel mapping code with the wrapper; code built on it includes the same copy.
vel_use_patched_juce(vel_juce INTERFACE)
# Debian's juce_graphics decodes images with the system's libpng and libjpeg, which JUCE attaches
# only to its own juce_add_* targets; a library of the modules has to name them itself.
target_link_libraries(vel_juce INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS Threads::Threads ${CMAKE_DL_LIBS})
