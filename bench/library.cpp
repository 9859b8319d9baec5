/*
 * Loads the broker library at run time and fills a table of function pointers from its exports.
 * The module path is settled first, then each export is looked up by name and stored with the
 * pointer type of its table entry. A nonempty VELMORA_LIBRARY rules out the other two places, so a
 * wrong path there fails instead of measuring another binary.
 */
#include "bench/library.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"

#ifndef VELMORA_MODULE_FILE
#error "VELMORA_MODULE_FILE names the library file"
#endif

namespace {

template <class Fn>
bool Find(void* module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(PlatLibrarySymbol(module, name));
  if (!*fn) std::fprintf(stderr, "bench: the library exports no %s\n", name);
  return *fn != nullptr;
}

}  // namespace

bool LoadBenchLibrary(const char* argv0, BenchLibrary* lib) {
  *lib = {};
  std::string name;
  if (const char* env = std::getenv("VELMORA_LIBRARY"); env && *env) {
    name = env;
  } else {
    std::string self = argv0 ? argv0 : "";
    const size_t cut = self.find_last_of("/\\");
    if (cut != std::string::npos) {
      name = self.substr(0, cut + 1) + VELMORA_MODULE_FILE;
      lib->module = PlatLibraryLoad(name.c_str());
    }
    // For argv0 without a directory, or when that load failed, the bare name leaves the search to
    // the platform's loader.
    if (!lib->module) name = VELMORA_MODULE_FILE;
  }
  if (!lib->module) lib->module = PlatLibraryLoad(name.c_str());
  if (!lib->module) {
    std::fprintf(stderr, "bench: cannot load the library %s\n", name.c_str());
    return false;
  }
  void* m = lib->module;
  // The chain stops at the first missing export, so one name is reported and the later pointers
  // stay null.
  return Find(m, "BrokerOpen", &lib->brokerOpen) && Find(m, "BrokerLogin", &lib->brokerLogin) &&
         Find(m, "BrokerTime", &lib->brokerTime) && Find(m, "BrokerAsset", &lib->brokerAsset) &&
         Find(m, "BrokerAccount", &lib->brokerAccount) && Find(m, "BrokerBuy", &lib->brokerBuy) &&
         Find(m, "BrokerTrade", &lib->brokerTrade) &&
         Find(m, "BrokerHistory2", &lib->brokerHistory2) &&
         Find(m, "BrokerCommand", &lib->brokerCommand) && Find(m, "MT4Init", &lib->mt4Init) &&
         Find(m, "MT4DeInit", &lib->mt4DeInit) && Find(m, "MT4Command", &lib->mt4Command) &&
         Find(m, "MT4Respond", &lib->mt4Respond);
}
