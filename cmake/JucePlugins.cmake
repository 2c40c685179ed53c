# The plug-ins this repository builds share one compiled copy of the JUCE modules, built with the
# plug-in client's settings (hidden symbols, no standalone application, no hosting). Only the
# per-plug-in part, the VST3 wrapper that bakes in the plug-in's name and codes, is compiled per
# plug-in; everything else is compiled once here. This keeps each extra plug-in at seconds, not
# minutes, on a two-core machine.
include_guard(GLOBAL)

if(NOT JUCE_FOUND)
  find_package(JUCE CONFIG REQUIRED)
endif()

# Cached, so that vel_add_vst3_plugin sees them from any directory, not only the one that first
# included this file (the voice effects live beside comps/, not under it).
set(VEL_PLUGIN_MANUFACTURER_CODE "VelT" CACHE INTERNAL "Manufacturer code of every plug-in")
set(VEL_PLUGIN_COMPANY_NAME "VT" CACHE INTERNAL "Company name of every plug-in")

# Settings that the shared modules and every plug-in compiled against them must agree on.
set(VEL_JUCE_PLUGIN_SHARED_DEFS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_USE_LAME_AUDIO_FORMAT=0
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_VST3_CAN_REPLACE_VST2=0)

add_library(vel_juce_plugins STATIC)
target_link_libraries(vel_juce_plugins
  PRIVATE
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_dsp
  PUBLIC
    juce::juce_recommended_config_flags)
# The few places in the modules that look at plug-in macros only ask which wrapper is being built;
# for the shared part the answer is "a plug-in, not a standalone application, not AU or ARA".
# These stay private: each plug-in target defines its own identity macros. Everything else the
# modules were compiled with (module list, debug or release, global settings) goes to the plug-ins,
# so both sides agree on every class layout.
target_compile_definitions(vel_juce_plugins
  PRIVATE
    JUCE_STANDALONE_APPLICATION=0
    JucePlugin_Build_Standalone=0
    JucePlugin_Build_AU=0
    JucePlugin_Build_AUv3=0
    JucePlugin_Build_AAX=0
    JucePlugin_Enable_ARA=0
    JucePlugin_Enable_IAA=0
  PUBLIC
    ${VEL_JUCE_PLUGIN_SHARED_DEFS}
  INTERFACE
    $<FILTER:$<FILTER:$<TARGET_PROPERTY:vel_juce_plugins,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_>,EXCLUDE,^JUCE_STANDALONE_APPLICATION>)
target_include_directories(vel_juce_plugins INTERFACE $<TARGET_PROPERTY:vel_juce_plugins,INCLUDE_DIRECTORIES>)
# Plug-in code, the VST3 wrapper above all, includes the patched juce_audio_processors (JucePatches).
vel_use_patched_juce(vel_juce_plugins INTERFACE)
# Debian's juce_graphics decodes images with the system's libpng and libjpeg, which JUCE attaches
# only to its own juce_add_* targets; a library of the modules has to name them itself.
target_link_libraries(vel_juce_plugins INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(vel_juce_plugins PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)

# vel_add_vst3_plugin(<target>
#     NAME <plug-in name>            name hosts show, e.g. "VT-MP"
#     FILE_NAME <bundle name>        the bundle becomes <FILE_NAME>.vst3
#     CODE <four characters>         unique per plug-in; with the manufacturer code it makes the VST3 id
#     DESTINATION <folder>           under build/bin: "comps" for components, "vst" for effect plug-ins
#     SOURCES <files...>
#     [DESCRIPTION <text>] [VERSION <x.y.z>] [VST3_CATEGORIES <categories...>]
#     [LIBRARIES <targets...>])      extra libraries the plug-in code links privately
#
# Builds <target> (the plug-in's own code) and <target>_VST3 (the bundle), and copies the bundle to
# ${VEL_BIN_DIR}/<DESTINATION>/<FILE_NAME>.vst3 after every build.
function(vel_add_vst3_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "NAME;FILE_NAME;CODE;DESTINATION;DESCRIPTION;VERSION"
    "SOURCES;VST3_CATEGORIES;LIBRARIES")
  foreach(required NAME FILE_NAME CODE DESTINATION SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "vel_add_vst3_plugin(${target}): ${required} is missing")
    endif()
  endforeach()
  string(LENGTH "${ARG_CODE}" code_length)
  if(NOT code_length EQUAL 4)
    message(FATAL_ERROR "vel_add_vst3_plugin(${target}): CODE must be four characters, not '${ARG_CODE}'")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${ARG_NAME}")
  endif()
  if(NOT ARG_VST3_CATEGORIES)
    set(ARG_VST3_CATEGORIES Fx)
  endif()

  juce_add_plugin(${target}
    FORMATS VST3
    PRODUCT_NAME "${ARG_FILE_NAME}"
    PLUGIN_NAME "${ARG_NAME}"
    DESCRIPTION "${ARG_DESCRIPTION}"
    VERSION ${ARG_VERSION}
    COMPANY_NAME "${VEL_PLUGIN_COMPANY_NAME}"
    PLUGIN_MANUFACTURER_CODE ${VEL_PLUGIN_MANUFACTURER_CODE}
    PLUGIN_CODE ${ARG_CODE}
    VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD TRUE
    VST3_COPY_DIR "${VEL_BIN_DIR}/${ARG_DESTINATION}")

  target_sources(${target} PRIVATE ${ARG_SOURCES})
  # Tests that must cover every bundle the build makes (tests/realtime) read these lists.
  set_property(GLOBAL APPEND PROPERTY VEL_VST3_PLUGIN_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY VEL_VST3_BUNDLES "${ARG_DESTINATION}/${ARG_FILE_NAME}.vst3")
  # Our sources get the project's warnings; the wrapper and module sources are JUCE's.
  set_source_files_properties(${ARG_SOURCES} PROPERTIES COMPILE_OPTIONS "${VEL_WARNINGS}")
  target_link_libraries(${target} PUBLIC vel_juce_plugins PRIVATE ${ARG_LIBRARIES})
  # The wrapper is compiled in the bundle's target; both must see the patched module first.
  vel_use_patched_juce(${target} PRIVATE)
  vel_use_patched_juce(${target}_VST3 PRIVATE)
  set_target_properties(${target} PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts"
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts")
endfunction()

# Tests and tools host plug-ins through JUCE's VST3 format, as the application does: they use the
# application's own copy of the modules, which is built with hosting on and the plug-in client off.
if(NOT TARGET vel_juce_host)
  add_library(vel_juce_host ALIAS vel_juce)
endif()
