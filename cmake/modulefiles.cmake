# Part of `cmake --install`: writes the environment modules, from cmake/modulefile.lua.in and
# cmake/modulefile.tcl.in, for the prefix being installed to, straight into their place (under
# DESTDIR where one is given), so that installs to different prefixes at once do not share a
# file. The top CMakeLists.txt sets the RANGE_SUM_ values read here.
foreach(dir BINDIR MANDIR MODULEDIR)
  if(IS_ABSOLUTE "${RANGE_SUM_${dir}}")
    set(RANGE_SUM_FULL_${dir} "${RANGE_SUM_${dir}}")
  else()
    set(RANGE_SUM_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${RANGE_SUM_${dir}}")
  endif()
endforeach()
foreach(kind lua tcl)
  set(file "$ENV{DESTDIR}${RANGE_SUM_FULL_MODULEDIR}/${RANGE_SUM_VERSION}")
  if(kind STREQUAL "lua")
    string(APPEND file ".lua")
  endif()
  message(STATUS "Installing: ${file}")
  configure_file("${RANGE_SUM_MODULE_TEMPLATES}/modulefile.${kind}.in" "${file}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
