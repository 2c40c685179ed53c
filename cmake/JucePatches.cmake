# Fixes to JUCE that cannot wait for a new Debian package, applied the way a distribution patches a
# dependency: the installed modules stay untouched, the module a patch touches is copied into the
# build folder when the build is configured, the patches in cmake/juce-patches/ are applied to the
# copy in name order, and every target that compiles or includes that module uses the copy. Each
# patch file says what it fixes and which upstream change it mirrors.
#
# Only juce_audio_processors is patched today, and only it is copied: the other modules keep their
# installed paths, so their compiled objects stay shared through the compiler cache.
include_guard(GLOBAL)

set(VEL_JUCE_PATCHED_MODULES_DIR ${CMAKE_BINARY_DIR}/juce-patched/modules)
set(VEL_JUCE_PATCHED_MODULES juce_audio_processors)

file(GLOB vel_juce_patches CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-patches/*.patch)
list(SORT vel_juce_patches)
set_property(GLOBAL PROPERTY VEL_JUCE_PATCHES "${vel_juce_patches}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vel_juce_patches})

# The copy is redone when a patch, the JUCE version or the installed modules' place changes.
set(vel_juce_patch_stamp_text "JUCE ${JUCE_VERSION} from ${JUCE_MODULES_DIR}\n")
foreach(patch_file ${vel_juce_patches})
  file(SHA256 ${patch_file} patch_hash)
  get_filename_component(patch_name ${patch_file} NAME)
  string(APPEND vel_juce_patch_stamp_text "${patch_name} ${patch_hash}\n")
endforeach()
set(vel_juce_patch_stamp ${VEL_JUCE_PATCHED_MODULES_DIR}/applied-patches.txt)
set(vel_juce_patch_stamp_old "")
if(EXISTS ${vel_juce_patch_stamp})
  file(READ ${vel_juce_patch_stamp} vel_juce_patch_stamp_old)
endif()

if(NOT vel_juce_patch_stamp_old STREQUAL vel_juce_patch_stamp_text)
  find_program(VEL_PATCH_PROGRAM patch)
  if(NOT VEL_PATCH_PROGRAM)
    message(FATAL_ERROR "The 'patch' program is needed to patch JUCE; scripts/deps installs it.")
  endif()
  file(REMOVE_RECURSE ${VEL_JUCE_PATCHED_MODULES_DIR})
  foreach(module ${VEL_JUCE_PATCHED_MODULES})
    file(COPY ${JUCE_MODULES_DIR}/${module} DESTINATION ${VEL_JUCE_PATCHED_MODULES_DIR})
  endforeach()
  # The copy keeps the installed files' old times; fresh ones make everything compiled from an
  # earlier copy build again.
  file(GLOB_RECURSE copied_files ${VEL_JUCE_PATCHED_MODULES_DIR}/*)
  file(TOUCH_NOCREATE ${copied_files})
  foreach(patch_file ${vel_juce_patches})
    execute_process(
      COMMAND ${VEL_PATCH_PROGRAM} -p1 --batch --forward --no-backup-if-mismatch -d ${VEL_JUCE_PATCHED_MODULES_DIR}
              -i ${patch_file}
      RESULT_VARIABLE patch_result
      OUTPUT_VARIABLE patch_output
      ERROR_VARIABLE patch_output)
    if(NOT patch_result EQUAL 0)
      file(REMOVE_RECURSE ${VEL_JUCE_PATCHED_MODULES_DIR})
      message(FATAL_ERROR "${patch_file} does not apply to JUCE ${JUCE_VERSION} in ${JUCE_MODULES_DIR}:\n"
                          "${patch_output}\nIf this JUCE already has the fix, remove the patch.")
    endif()
  endforeach()
  file(WRITE ${vel_juce_patch_stamp} "${vel_juce_patch_stamp_text}")
  message(STATUS "JUCE patched in ${VEL_JUCE_PATCHED_MODULES_DIR}")
endif()

# The module targets that find_package(JUCE) made compile the copy's sources from now on. The
# copy's unity sources include their own module by relative paths, so compiling them needs no
# change of include path; what includes the module's headers by <juce_audio_processors/...> gets
# the copy's folder first with vel_use_patched_juce. Other modules' unity sources (juce_audio_utils)
# still read the installed copy of the module's public headers, which no patch touches.
foreach(module ${VEL_JUCE_PATCHED_MODULES})
  get_target_property(module_sources ${module} INTERFACE_SOURCES)
  set(patched_sources "")
  foreach(source ${module_sources})
    string(REPLACE "${JUCE_MODULES_DIR}/${module}/" "${VEL_JUCE_PATCHED_MODULES_DIR}/${module}/" source "${source}")
    list(APPEND patched_sources "${source}")
  endforeach()
  set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${patched_sources}")
endforeach()

# vel_use_patched_juce(<target> PRIVATE|INTERFACE): the target finds the patched modules' headers
# before the installed ones.
function(vel_use_patched_juce target scope)
  target_include_directories(${target} BEFORE ${scope} ${VEL_JUCE_PATCHED_MODULES_DIR})
endfunction()
