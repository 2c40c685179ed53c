# cmake -DSOURCE=<file> -DDESTINATION=<file> -P InstallIfMissing.cmake
# Copies SOURCE to DESTINATION unless DESTINATION exists, so a rebuild keeps what the user chose.
if(NOT EXISTS "${DESTINATION}")
  get_filename_component(folder "${DESTINATION}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${SOURCE}" "${DESTINATION}")
endif()
