# The same sources for 64-bit x86 Windows: the build that runs the
# Windows-side and end-to-end tests, under 64-bit Wine in a 64-bit prefix of
# their own, on hosts whose kernel runs no 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(TAVRINO_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
