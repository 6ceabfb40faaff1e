# Cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#
# The posix thread model is required: its libstdc++ has std::thread,
# std::mutex and std::condition_variable, and g++ 12 brings std::expected.
#
# Libraries that Debian ships only for Linux (libsodium, the Brotli decoder,
# GoogleTest) are built for mingw by scripts/build-windows-deps.sh into one
# prefix; point VELMORA_WINDOWS_DEPS_PREFIX at it (the default is where that
# script puts it for the build folder build-windows/).
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake \
#         -DVELMORA_HOST_TOOLS_DIR=$PWD/build
#
# (scripts/test-windows.sh does all of this.) VELMORA_HOST_TOOLS_DIR is a
# native build folder: the build-time programs must run on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velmora_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_velmora_triple}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_velmora_triple}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_velmora_triple}-windres REQUIRED)

if(NOT VELMORA_WINDOWS_DEPS_PREFIX)
    get_filename_component(VELMORA_WINDOWS_DEPS_PREFIX
        "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix" ABSOLUTE)
endif()
set(VELMORA_WINDOWS_DEPS_PREFIX "${VELMORA_WINDOWS_DEPS_PREFIX}" CACHE PATH
    "prefix holding the libraries built for mingw by scripts/build-windows-deps.sh")
# try_compile projects read the toolchain again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_DEPS_PREFIX)

# Headers and libraries come from the mingw sysroot and the deps prefix only:
# a header of the build machine (/usr/include) must never reach the compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${_velmora_triple} "${VELMORA_WINDOWS_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target, from the deps prefix alone.
set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static runtime: the executables run under Wine (and on a bare Windows) without
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
