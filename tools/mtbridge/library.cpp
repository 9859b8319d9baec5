#include "tools/mtbridge/library.h"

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
  if (!*fn) std::fprintf(stderr, "the library exports no %s\n", name);
  return *fn != nullptr;
}

std::string Beside(const char* argv0) {
  std::string self = argv0 ? argv0 : "";
  const size_t cut = self.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
}

}  // namespace

bool LoadVelmora(const char* path, const char* argv0, VelmoraLibrary* lib) {
  *lib = {};
  std::string name;
  if (path) name = path;
  else if (const char* env = std::getenv("VELMORA_LIBRARY"); env && *env) name = env;
  if (name.empty()) {
    name = Beside(argv0) + VELMORA_MODULE_FILE;
    lib->module = PlatLibraryLoad(name.c_str());
    if (!lib->module) name = VELMORA_MODULE_FILE;
  }
  if (!lib->module) lib->module = PlatLibraryLoad(name.c_str());
  if (!lib->module) {
    std::fprintf(stderr, "cannot load the library %s\n", name.c_str());
    return false;
  }
  void* m = lib->module;
  return Find(m, "BrokerOpen", &lib->brokerOpen) && Find(m, "BrokerTest", &lib->brokerTest) &&
         Find(m, "BrokerLogin", &lib->brokerLogin) && Find(m, "BrokerTime", &lib->brokerTime) &&
         Find(m, "BrokerAsset", &lib->brokerAsset) && Find(m, "BrokerAccount", &lib->brokerAccount) &&
         Find(m, "BrokerBuy", &lib->brokerBuy) && Find(m, "BrokerTrade", &lib->brokerTrade) &&
         Find(m, "BrokerSell2", &lib->brokerSell2) && Find(m, "BrokerStop", &lib->brokerStop) &&
         Find(m, "BrokerHistory2", &lib->brokerHistory2) &&
         Find(m, "BrokerCommand", &lib->brokerCommand) && Find(m, "MT4Init", &lib->mt4Init) &&
         Find(m, "MT4DeInit", &lib->mt4DeInit) && Find(m, "MT4Command", &lib->mt4Command) &&
         Find(m, "MT4Respond", &lib->mt4Respond);
}
