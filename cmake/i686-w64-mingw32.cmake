# Cross-build for 32-bit x86 Windows with mingw-w64: the shipped executables.
# Windows-side tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
set(TAVRINO_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
