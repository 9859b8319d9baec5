/*
 * Opens the library at run time and fills a VelmoraLibrary with its exports. The four-argument
 * LoadVelmora chooses the file, loads it and looks up the functions through Find; the other form
 * calls it and prints the reason to stderr. The function pointers may be used only after a true
 * return.
 */
#include "tools/mtbridge/library.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef VELMORA_MODULE_FILE
#error "VELMORA_MODULE_FILE names the library file"
#endif

namespace {

// Fn is deduced from the field that receives the address, so the cast follows the declared
// signature. The lookup itself goes by name alone and cannot tell whether the export really has
// that signature.
template <class Fn>
bool Find(void* module, const char* name, Fn* fn, std::string* error) {
  *fn = reinterpret_cast<Fn>(PlatLibrarySymbol(module, name));
  if (!*fn && error->empty()) *error = std::string("the library exports no ") + name;
  return *fn != nullptr;
}

// Why the last load of name failed, as the system says it.
std::string LoadFailure(const std::string& name) {
#ifdef _WIN32
  (void)name;
  // Read before other system calls, which could replace the code.
  const DWORD code = GetLastError();
  char text[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                 sizeof text, nullptr);
  // n is 0 when the system has no text for the code; the empty string then reads "system error"
  // below.
  std::string why(text, n);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.' || why.back() == ' '))
    why.pop_back();
  return (why.empty() ? "system error" : why) + " (error " + std::to_string(code) + ")";
#else
  // dlerror returns null when no error is pending, and reading it clears it.
  const char* text = dlerror();
  std::string why = text ? text : "unknown reason";
  // The loader names the file first; the message already has.
  if (why.compare(0, name.size() + 2, name + ": ") == 0) why.erase(0, name.size() + 2);
  return why;
#endif
}

// Keeps the separator, so the file name can be appended directly: bin/mtbridge gives bin/. A
// program name without a directory gives an empty string.
std::string Beside(const char* argv0) {
  std::string self = argv0 ? argv0 : "";
  const size_t cut = self.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
}

}  // namespace

bool LoadVelmora(const char* path, const char* argv0, VelmoraLibrary* lib, std::string* error) {
  *lib = {};
  error->clear();
  std::string name;
  if (path) name = path;
  else if (const char* env = std::getenv("VELMORA_LIBRARY"); env && *env) name = env;
  // Only without a name from path or the environment are two places tried. If the file beside the
  // program does not load, name becomes the bare file name, which is left to the system's search;
  // the error message then shows that last name.
  if (name.empty()) {
    name = Beside(argv0) + VELMORA_MODULE_FILE;
    lib->module = PlatLibraryLoad(name.c_str());
    if (!lib->module) name = VELMORA_MODULE_FILE;
  }
  if (!lib->module) lib->module = PlatLibraryLoad(name.c_str());
  if (!lib->module) {
    *error = "cannot load the library " + name + ": " + LoadFailure(name);
    return false;
  }
  void* m = lib->module;
  std::string* e = error;
  // The chain stops at the first missing export, which is the one *error names.
  return Find(m, "BrokerOpen", &lib->brokerOpen, e) && Find(m, "BrokerTest", &lib->brokerTest, e) &&
         Find(m, "BrokerLogin", &lib->brokerLogin, e) && Find(m, "BrokerTime", &lib->brokerTime, e) &&
         Find(m, "BrokerAsset", &lib->brokerAsset, e) && Find(m, "BrokerAccount", &lib->brokerAccount, e) &&
         Find(m, "BrokerBuy", &lib->brokerBuy, e) && Find(m, "BrokerTrade", &lib->brokerTrade, e) &&
         Find(m, "BrokerSell2", &lib->brokerSell2, e) && Find(m, "BrokerStop", &lib->brokerStop, e) &&
         Find(m, "BrokerHistory2", &lib->brokerHistory2, e) &&
         Find(m, "BrokerCommand", &lib->brokerCommand, e) && Find(m, "MT4Init", &lib->mt4Init, e) &&
         Find(m, "MT4DeInit", &lib->mt4DeInit, e) && Find(m, "MT4Command", &lib->mt4Command, e) &&
         Find(m, "MT4Respond", &lib->mt4Respond, e);
}

bool LoadVelmora(const char* path, const char* argv0, VelmoraLibrary* lib) {
  std::string error;
  if (LoadVelmora(path, argv0, lib, &error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}
