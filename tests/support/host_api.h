// The built library as a test process loads it to play the host: by path,
// its Broker... exports found by name. Shared by the tests that run
// `mtbridge terminal` as the second process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exports/velmora.h"

namespace testsupport {

// Host paths handed over by the build become drive Z: paths under Wine.
std::string NativePath(std::string path);

// The host-side exports of one loaded copy of the library.
struct Api {
  void* module = nullptr;
  decltype(&BrokerOpen) open = nullptr;
  decltype(&BrokerLogin) login = nullptr;
  decltype(&BrokerTime) time = nullptr;
  decltype(&BrokerAsset) asset = nullptr;
  decltype(&BrokerAccount) account = nullptr;
  decltype(&BrokerBuy) buy = nullptr;
  decltype(&BrokerTrade) trade = nullptr;
  decltype(&BrokerSell2) sell = nullptr;
  decltype(&BrokerStop) stop = nullptr;
  decltype(&BrokerHistory2) history = nullptr;
  decltype(&BrokerCommand) command = nullptr;

  // Loads the library at path (a host path); false unless every export is found.
  bool Load(const std::string& path);
  // Frees it: the next Load gets a fresh copy whose per-process state starts over.
  void Unload();
  int32_t Subscribe(const char* asset_) const;
  void Logout() const { login(nullptr, nullptr, nullptr, nullptr); }
};

// Polls pred every 10 ms for at most limitMs: a bound on how long to wait for
// the other process, never a measurement.
bool WaitFor(const std::function<bool()>& pred, int limitMs = 10000);

int CountOf(const std::vector<std::string>& lines, const std::string& part);
bool Contains(const std::vector<std::string>& lines, const std::string& part);

}  // namespace testsupport
