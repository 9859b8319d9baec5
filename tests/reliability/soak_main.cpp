// The full soak, run by scripts/soak.sh: prints its figures and exits 0 when
// no exchange was handed an answer that is not its own (collisions of late
// answers with a later request of the same code are counted, not failed),
// no answer was taken twice outside such collisions, and the host's memory
// and descriptors stayed flat.
// Two host processes share the terminal by default (--hosts N, 1 to 8): this
// one and workers, each a velmora_soak --worker of its own exchanges.
//   velmora_soak [--exchanges N] [--seed N] [--fault-rate X] [--timeout MS]
//                [--poll MS] [--pause-every N] [--max-pause-ms MS]
//                [--hosts N] [--tool PATH] [--library PATH]
//   velmora_soak --worker --account A --first S [the options above]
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
  c.hosts = 2;
  c.workerPath = argv[0];
  std::string account;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--worker") {
      c.worker = true;
      continue;
    }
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
    else if (a == "--hosts") c.hosts = std::atoi(v);
    else if (a == "--first") c.first = std::strtoll(v, nullptr, 10);
    else if (a == "--account") account = v;
    else if (a == "--parent-pid") c.parentPid = std::atoi(v);
    else {
      std::fprintf(stderr, "velmora_soak: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (c.hosts < 1 || c.hosts > 8) {
    std::fprintf(stderr, "velmora_soak: --hosts must lie in 1..8\n");
    return 2;
  }
  if (c.worker) {
    // On the main host's terminal, in its temporary directory (inherited).
    c.account = account;
    c.hosts = 1;
    c.faultRate = 0;  // the faults are the main host's, at the terminal
    rel::SoakFigures f;
    if (account.empty() || !rel::RunSoak(c, &f)) {
      std::fprintf(stderr, "velmora_soak worker: %s\n", account.empty() ? "no --account" : f.error.c_str());
      return 2;
    }
    rel::PrintSoakFigures(c, f, stdout);
    const bool ok = rel::WorkerPassed(f);
    std::printf("worker from %lld: %s\n", static_cast<long long>(c.first), ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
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
  const bool ok = f.total.mismatched == 0 && f.total.duplicates == 0 && f.total.collisions == 0 && flat &&
                  f.terminalExit == 0 && f.workersFailed == 0;
  std::printf("result: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
