// The full soak, run by scripts/soak.sh: prints its figures and exits 0 when
// no exchange was handed an answer that is not its own (collisions of late
// answers with a later request of the same code are counted, not failed),
// no answer was taken twice outside such collisions, and the host's memory
// and descriptors stayed flat.
//   velmora_soak [--exchanges N] [--seed N] [--fault-rate X] [--timeout MS]
//                [--poll MS] [--pause-every N] [--max-pause-ms MS]
//                [--tool PATH] [--library PATH]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "reliability/soak.h"

int main(int argc, char** argv) {
  rel::SoakConfig c;
  c.exchanges = 100000;
  c.faultRate = 0.003;
  c.tool = MTBRIDGE_PATH;
  c.library = VELMORA_LIBRARY_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      std::fprintf(stderr, "velmora_soak: %s needs a value\n", a.c_str());
      return 2;
    }
    ++i;
    if (a == "--exchanges") c.exchanges = std::strtoll(v, nullptr, 10);
    else if (a == "--seed") c.seed = std::strtoull(v, nullptr, 10);
    else if (a == "--fault-rate") c.faultRate = std::strtod(v, nullptr);
    else if (a == "--timeout") c.timeoutMs = std::atoi(v);
    else if (a == "--poll") c.pollMs = std::atoi(v);
    else if (a == "--pause-every") c.pauseEvery = std::atoi(v);
    else if (a == "--max-pause-ms") c.maxPauseMs = std::atoi(v);
    else if (a == "--tool") c.tool = v;
    else if (a == "--library") c.library = v;
    else {
      std::fprintf(stderr, "velmora_soak: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  rel::TempDir tmp;
  if (!tmp.Make("soak")) {
    std::fprintf(stderr, "velmora_soak: no temporary directory\n");
    return 2;
  }
  c.dir = tmp.dir;
  c.account = tmp.account;
  rel::SoakFigures f;
  const bool ran = rel::RunSoak(c, &f);
  tmp.Remove();
  if (!ran) {
    std::fprintf(stderr, "velmora_soak: %s\n", f.error.c_str());
    return 2;
  }
  rel::PrintSoakFigures(c, f, stdout);
  const bool flat = f.hostEnd.handles <= f.hostStart.handles + 2 &&
                    f.hostEnd.memoryKiB <= f.hostStart.memoryKiB + 8192;
  const bool ok = f.total.mismatched == 0 && f.total.duplicates <= f.total.collisions && flat &&
                  f.terminalExit == 0;
  std::printf("result: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
