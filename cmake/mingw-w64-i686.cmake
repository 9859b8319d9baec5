# Cross-build for 32-bit Windows with mingw-w64 (posix thread model); the
# test executables run under Wine through scripts/wine-run.sh.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# x87 arithmetic keeps intermediates at 80 bits, so dates and times would not
# come out as the 64-bit copy on the other side of the bridge computes them
# (and a server time would not compare equal to itself once stored). SSE2
# gives the same IEEE double arithmetic as x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
