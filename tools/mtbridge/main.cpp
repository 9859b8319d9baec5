// mtbridge: the counterparts of the library as programs.
//   mtbridge terminal ...   the bridge expert and a simulated market
//   mtbridge host ...       a trading host on the command line
//   mtbridge inspect ...    look into a live bridge, read-only
//   mtbridge demo ...       a terminal and a host session on one machine
#include <cstdio>
#include <cstring>

#include "tools/mtbridge/commands.h"

const char* g_argv0 = nullptr;

static int Usage() {
  std::fprintf(stderr,
               "usage: mtbridge terminal|host|inspect|demo [options]\n"
               "       mtbridge <command> --help for its options\n");
  return 2;
}

int main(int argc, char** argv) {
  g_argv0 = argv[0];
  if (argc < 2) return Usage();
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "terminal") == 0) return RunTerminal(argc - 1, argv + 1);
  if (std::strcmp(cmd, "host") == 0) return RunHost(argc - 1, argv + 1);
  if (std::strcmp(cmd, "inspect") == 0) return RunInspect(argc - 1, argv + 1);
  if (std::strcmp(cmd, "demo") == 0) return RunDemo(argc - 1, argv + 1);
  if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    Usage();
    return 0;
  }
  return Usage();
}
