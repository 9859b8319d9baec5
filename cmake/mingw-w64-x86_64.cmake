# Cross-build for 64-bit Windows with mingw-w64 (posix thread model); the
# test executables run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
