/*
 * Lets a test process act as the host: it loads the library through the tool's own loader and
 * keeps the exports as function pointers. Load has to succeed before a call goes through them, and
 * Unload sets them back to null. The other helpers poll for a condition and search lines of text.
 */
#include "support/host_api.h"

#include "platform/platform.h"
#include "platform/process.h"
#include "tools/mtbridge/library.h"

namespace testsupport {

std::string NativePath(std::string path) {
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    // For example, /tmp/a.dll becomes Z:\tmp\a.dll; a relative path stays as it is.
    path = "Z:" + path;
  }
#endif
  return path;
}

bool Api::Load(const std::string& path) {
  // The tool's loader: the same lookups a host and mtbridge make.
  VelmoraLibrary lib;
  const bool ok = LoadVelmora(NativePath(path).c_str(), nullptr, &lib);
  module = lib.module;
  open = lib.brokerOpen;
  login = lib.brokerLogin;
  time = lib.brokerTime;
  asset = lib.brokerAsset;
  account = lib.brokerAccount;
  buy = lib.brokerBuy;
  trade = lib.brokerTrade;
  sell = lib.brokerSell2;
  stop = lib.brokerStop;
  history = lib.brokerHistory2;
  command = lib.brokerCommand;
  return ok;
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
  // One last look after the final sleep, and the only one when limitMs is 0.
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
