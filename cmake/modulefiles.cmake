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
  cmake_path(NORMAL_PATH RANGE_SUM_FULL_${dir})
  string(REGEX REPLACE "(.)/+$" "\\1" RANGE_SUM_FULL_${dir} "${RANGE_SUM_FULL_${dir}}")
endforeach()

# A module puts on PATH and MANPATH only what is its own. A system folder (an install to /usr
# or /usr/local, as the Debian package is) is on every PATH and in man's own search path
# already, and prepending it would put all the system's programs before those of the modules
# loaded earlier (Lmod moves a folder it prepends to the front: a site's MPI module's mpiexec
# would give way to /usr/bin/mpiexec), so such a folder is left where it is.
set(system_folders /bin /usr/bin /usr/local/bin /usr/share/man /usr/local/share/man)
set(RANGE_SUM_LUA_PATHS "")
set(RANGE_SUM_TCL_PATHS "")
# variable|its folder|where a system folder is already
foreach(case "PATH|BINDIR|on every PATH" "MANPATH|MANDIR|searched by man")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 variable)
  list(GET case 1 dir)
  list(GET case 2 where)
  set(folder "${RANGE_SUM_FULL_${dir}}")
  list(FIND system_folders "${folder}" system)
  if(system GREATER_EQUAL 0)
    set(note "${folder}: a system folder, ${where} already, so not added to ${variable}.\n")
    string(APPEND RANGE_SUM_LUA_PATHS "-- ${note}")
    string(APPEND RANGE_SUM_TCL_PATHS "# ${note}")
    continue()
  endif()
  string(APPEND RANGE_SUM_LUA_PATHS "prepend_path(\"${variable}\", \"${folder}\")\n")
  string(APPEND RANGE_SUM_TCL_PATHS "prepend-path ${variable} {${folder}}\n")
  if(variable STREQUAL "MANPATH")
    # Lmod keeps man's own search path by itself.
    string(APPEND RANGE_SUM_TCL_PATHS "# An empty element keeps man's own search path, which "
      "MANPATH would otherwise replace.\nappend-path MANPATH {}\n")
  endif()
endforeach()

string(REGEX REPLACE "\n$" "" RANGE_SUM_LUA_PATHS "${RANGE_SUM_LUA_PATHS}")
string(REGEX REPLACE "\n$" "" RANGE_SUM_TCL_PATHS "${RANGE_SUM_TCL_PATHS}")

# The site's MPI module, where the build names one: required, or loaded, and told in the help.
set(RANGE_SUM_LUA_MPI_MODULE "")
set(RANGE_SUM_TCL_MPI_MODULE "")
set(RANGE_SUM_MODULE_HELP "")
if(RANGE_SUM_MODULE_MPI)
  if(RANGE_SUM_MODULE_MPI_LOAD)
    set(RANGE_SUM_LUA_MPI_MODULE "depends_on(\"${RANGE_SUM_MODULE_MPI}\")\n")
    set(RANGE_SUM_TCL_MPI_MODULE "module load {${RANGE_SUM_MODULE_MPI}}\n")
    set(RANGE_SUM_MODULE_HELP "\nThis module loads the MPI's module, ${RANGE_SUM_MODULE_MPI}.")
  else()
    set(RANGE_SUM_LUA_MPI_MODULE "prereq(\"${RANGE_SUM_MODULE_MPI}\")\n")
    set(RANGE_SUM_TCL_MPI_MODULE "prereq {${RANGE_SUM_MODULE_MPI}}\n")
    set(RANGE_SUM_MODULE_HELP "\nLoad the MPI's module, ${RANGE_SUM_MODULE_MPI}, first.")
  endif()
endif()

foreach(kind lua tcl)
  set(file "$ENV{DESTDIR}${RANGE_SUM_FULL_MODULEDIR}/${RANGE_SUM_VERSION}")
  if(kind STREQUAL "lua")
    string(APPEND file ".lua")
  endif()
  message(STATUS "Installing: ${file}")
  configure_file("${RANGE_SUM_MODULE_TEMPLATES}/modulefile.${kind}.in" "${file}" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
