// Holds a named file mapping, as another program of the session could:
//   velmora_name_holder NAME READY_FILE STOP_FILE
// Creates the mapping (exit 3 when the name exists already), fills it with a
// pattern, writes READY_FILE, waits until STOP_FILE exists (at most two
// minutes), and exits 0 when the pattern is still intact, 2 when it is not.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) return 4;
  constexpr DWORD kSize = 65536;
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, argv[1]);
  if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return 3;
  std::memset(view, 0x5A, kSize);
  if (std::FILE* f = std::fopen(argv[2], "w")) {
    std::fputs("holding\n", f);
    std::fclose(f);
  }
  for (int i = 0; i < 12000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  for (DWORD i = 0; i < kSize; ++i)
    if (view[i] != 0x5A) return 2;
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
