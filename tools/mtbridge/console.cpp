#include "tools/mtbridge/console.h"

// The one OS query of the tool outside the platform layer; the library's
// platform interface has no use for it.
#if defined(_WIN32)
#include <io.h>
#define MTB_ISATTY _isatty
#define MTB_FILENO _fileno
#else
#include <unistd.h>
#define MTB_ISATTY isatty
#define MTB_FILENO fileno
#endif

namespace mtb {
bool IsTerminal(std::FILE* stream) { return stream && MTB_ISATTY(MTB_FILENO(stream)) != 0; }
}  // namespace mtb
