# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (the posix thread model, which
# std::thread needs). KORVADEL_WINDOWS_PREFIX is the toolchain prefix that scripts/windows/
# toolchain.sh builds: Qt, OpenSSL, curl and the header-only libraries for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR /usr/bin/${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${triple}-ranlib CACHE FILEPATH "")

if(NOT KORVADEL_WINDOWS_PREFIX AND DEFINED ENV{KORVADEL_WINDOWS_PREFIX})
    set(KORVADEL_WINDOWS_PREFIX $ENV{KORVADEL_WINDOWS_PREFIX})
endif()
# Carried into try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVADEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${KORVADEL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs built here run under Wine (tests, try_run).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# No link time in the PE headers (nor the checksum that follows from it): the same sources make
# the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -Wl,--no-insert-timestamp)
