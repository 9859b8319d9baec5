#include "support/host_api.h"

#include "platform/platform.h"
#include "platform/process.h"

namespace testsupport {

std::string NativePath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
#endif
  return path;
}

namespace {
template <class Fn>
bool Find(void* module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(PlatLibrarySymbol(module, name));
  return *fn != nullptr;
}
}  // namespace

bool Api::Load(const std::string& path) {
  module = PlatLibraryLoad(NativePath(path).c_str());
  if (!module) return false;
  return Find(module, "BrokerOpen", &open) && Find(module, "BrokerLogin", &login) &&
         Find(module, "BrokerTime", &time) && Find(module, "BrokerAsset", &asset) &&
         Find(module, "BrokerAccount", &account) && Find(module, "BrokerBuy", &buy) &&
         Find(module, "BrokerTrade", &trade) && Find(module, "BrokerSell2", &sell) &&
         Find(module, "BrokerStop", &stop) && Find(module, "BrokerHistory2", &history) &&
         Find(module, "BrokerCommand", &command);
}

void Api::Unload() {
  if (module) PlatLibraryFree(module);
  *this = Api{};
}

int32_t Api::Subscribe(const char* name) const {
  return asset(name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WaitFor(const std::function<bool()>& pred, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 10) {
    if (pred()) return true;
    PlatSleepMs(10);
  }
  return pred();
}

int CountOf(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return CountOf(lines, part) > 0;
}

}  // namespace testsupport
