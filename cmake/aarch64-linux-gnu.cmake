# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, against the arm64 MPICH
# and GoogleTest that scripts/arm64_sysroot.sh unpacks into RANGE_SUM_SYSROOT. Tests run under
# qemu-user, with the sysroot as the emulated system's root.
#   scripts/arm64_sysroot.sh build/arm64-sysroot
#   cmake -S . -B build/arm64 --toolchain cmake/aarch64-linux-gnu.cmake \
#     -DRANGE_SUM_SYSROOT="$PWD/build/arm64-sysroot"
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(RANGE_SUM_SYSROOT "" CACHE PATH "Folder with the unpacked arm64 packages")
if(NOT IS_DIRECTORY "${RANGE_SUM_SYSROOT}/usr/include/aarch64-linux-gnu/mpich")
  message(FATAL_ERROR "RANGE_SUM_SYSROOT must name a folder made by scripts/arm64_sysroot.sh")
endif()
# CMake's test compilations read this file again, in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RANGE_SUM_SYSROOT)

# The compiler brings its own C and C++ libraries; libraries and packages come from the sysroot.
set(CMAKE_FIND_ROOT_PATH "${RANGE_SUM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The linker must find what libmpich.so itself needs (UCX, hwloc, ...) without a search path of
# the target system's own.
set(sysroot_libs "${RANGE_SUM_SYSROOT}/usr/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${sysroot_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${sysroot_libs}")

# There is no arm64 mpicxx to ask, so FindMPI is told where MPICH is; its launcher is the
# machine's own, which starts the emulated processes.
set(MPI_SKIP_COMPILER_WRAPPER TRUE)
# Nor may pkg-config answer with the machine's own MPI.
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot_libs}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${RANGE_SUM_SYSROOT}")
set(MPI_CXX_HEADER_DIR "${RANGE_SUM_SYSROOT}/usr/include/aarch64-linux-gnu/mpich" CACHE PATH "")
set(MPI_CXX_LIB_NAMES mpich CACHE STRING "")
set(MPI_mpich_LIBRARY "${sysroot_libs}/libmpich.so" CACHE FILEPATH "")
set(MPIEXEC_EXECUTABLE /usr/bin/mpiexec.mpich CACHE FILEPATH "")

find_program(RANGE_SUM_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(RANGE_SUM_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RANGE_SUM_QEMU_AARCH64};-L;${RANGE_SUM_SYSROOT}")
endif()
