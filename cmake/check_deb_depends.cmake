# Run by cpack after it has made its packages. Without a working dpkg-shlibdeps (Debian's
# dpkg-dev) CPack's Debian generator still makes a package, with only a notice, whose Depends
# lacks the MPI runtime and the C and C++ libraries; such a package is removed, and cpack fails.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb -f "${package}" Depends
      OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT depends MATCHES "(^|, )libc6 ")
      file(REMOVE "${package}")
      message(FATAL_ERROR "${package} would depend only on '${depends}': the libraries that "
        "range_sum links against are missing, since dpkg-shlibdeps did not run; install "
        "Debian's dpkg-dev and run cpack again")
    endif()
  endif()
endforeach()
