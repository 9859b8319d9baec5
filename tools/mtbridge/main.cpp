// mtbridge: the counterparts of the library as programs.
//   mtbridge terminal ...   the bridge expert and a simulated market
//   mtbridge host ...       a trading host on the command line
//   mtbridge inspect ...    look into a live bridge, read-only
//   mtbridge demo ...       a terminal and a host session on one machine
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mtbridge/args.h"
#include "tools/mtbridge/commands.h"
#include "platform/process.h"
#include "tools/mtbridge/library.h"

#ifndef MTBRIDGE_VERSION
#define MTBRIDGE_VERSION "1.0"
#endif

const char* g_argv0 = nullptr;

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

const Command kCommands[] = {
    {"terminal", RunTerminal, "the bridge expert of a MetaTrader terminal, with a simulated market"},
    {"host", RunHost, "a trading host on the command line: log in, quote, trade, download history"},
    {"inspect", RunInspect, "look into a bridge file from outside, read-only"},
    {"demo", RunDemo, "a terminal and a host session on one machine, every step timed"},
};

void Help() {
  std::printf("usage: mtbridge [--version] [--help] COMMAND [ARGS]\n\n"
              "The library's two counterparts as programs. Commands:\n");
  for (const Command& c : kCommands) std::printf("  %-9s %s\n", c.name, c.summary);
  std::printf("  %-9s %s\n", "help", "help on a command: mtbridge help COMMAND");
  std::printf("\n"
              "  -h, --help     this help\n"
              "  --version      the version of mtbridge and of the library it loads\n"
              "\n"
              "The library is loaded from --library PATH, $VELMORA_LIBRARY, beside mtbridge,\n"
              "or by its module name. Both sides of a bridge must share the temporary\n"
              "directory ($TMPDIR natively, %%TMP%% on Windows).\n"
              "\n"
              "exit status: 0 success, 1 a step failed, 2 usage error, 3 library not loaded,\n"
              "             128+N ended by signal N (130 SIGINT, 143 SIGTERM); 'mtbridge help\n"
              "             COMMAND' lists each command's own.\n");
}

// The library names its version only in the banner it sends at the start
// of a login. This login looks for its bridge file in a temporary folder
// that does not exist, so it ends right after the banner: no file is
// created and no bridge is touched.
std::vector<std::string> g_messages;
void VELMORA_HOSTCALL CaptureMessage(const char* text) { g_messages.emplace_back(text ? text : ""); }
int32_t VELMORA_HOSTCALL StopWaiting(int32_t) { return 0; }

int Version() {
  std::printf("mtbridge %s\n", MTBRIDGE_VERSION);
  std::fflush(stdout);
  VelmoraLibrary lib;
  std::string error;
  if (!LoadVelmora(nullptr, g_argv0, &lib, &error)) {
    std::printf("library: not loaded (%s)\n", error.c_str());
    return 0;
  }
  char name[32] = {};
  lib.brokerOpen(name, CaptureMessage, StopWaiting);
  name[sizeof name - 1] = 0;
  char accounts[1024] = {};
  const std::string nowhere = "/nonexistent-mtbridge-version-query/";
  for (const char* var : {"TMPDIR", "TMP", "TEMP"}) PlatSetEnv(var, nowhere.c_str());
  lib.brokerLogin("1", "", "Demo", accounts);
  lib.brokerLogin(nullptr, "", "", accounts);
  std::printf("library: %s, broker \"%s\", %s\n", VELMORA_MODULE_FILE, name,
              g_messages.empty() ? "no banner" : g_messages.front().c_str());
  return 0;
}

const Command* Find(const char* name) {
  for (const Command& c : kCommands)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  g_argv0 = argv[0];
  if (argc < 2) {
    Help();
    return mtb::kExitUsageError;
  }
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "--help") == 0 || std::strcmp(cmd, "-h") == 0) {
    Help();
    return 0;
  }
  if (std::strcmp(cmd, "--version") == 0) return Version();
  if (std::strcmp(cmd, "help") == 0) {
    if (argc == 2) {
      Help();
      return 0;
    }
    const Command* c = Find(argv[2]);
    if (!c) return mtb::UsageError(nullptr, std::string("help: '") + argv[2] + "' is not a command (terminal, host, inspect, demo)");
    char help[] = "--help";
    char* sub[] = {argv[2], help, nullptr};
    return c->run(2, sub);
  }
  if (const Command* c = Find(cmd)) return c->run(argc - 1, argv + 1);
  if (cmd[0] == '-') return mtb::UsageError(nullptr, std::string("unknown option '") + cmd + "'");
  return mtb::UsageError(nullptr, std::string("'") + cmd + "' is not a command (terminal, host, inspect, demo)");
}
