#include "tools/mtbridge/terminal_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mtb_terminal {

int Usage() {
  std::fprintf(stderr,
               "usage: mtbridge terminal --account N [--real] [--label TEXT]\n"
               "         [--symbols A,B,...] [--seed N] [--balance X]\n"
               "         [--server-offset +HH:MM|-HH:MM] [--tick-ms N]\n"
               "         [--echo] [--latency-ms N] [--fault FAULT]...\n"
               "         [--exit-after-ms N] [--ready-file PATH] [--log-file PATH]\n"
               "         [--json] [--quiet] [--library PATH] [--flavour mt4|mt5]\n"
               "  faults: drop:CODE[:COUNT[:SKIP]] late:CODE:MS[:COUNT[:SKIP]]\n"
               "          twice:CODE[:COUNT[:SKIP]] exit-mid:CODE[:COUNT[:SKIP]] stop-status:N\n");
  return 2;
}

namespace {

bool ParseInt(const char* s, int64_t lo, int64_t hi, int64_t* out) {
  if (!s || !*s) return false;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

bool ParseOffset(const std::string& s, int* seconds) {
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return false;
  const std::vector<std::string> hm = Split(s.substr(1), ':');
  int64_t h = 0, m = 0;
  if (hm.size() > 2 || !ParseInt(hm[0].c_str(), 0, 23, &h)) return false;
  if (hm.size() == 2 && !ParseInt(hm[1].c_str(), 0, 59, &m)) return false;
  *seconds = static_cast<int>((h * 3600 + m * 60) * (s[0] == '-' ? -1 : 1));
  return true;
}

bool ParseFault(const std::string& fault, Options* o) {
  const std::vector<std::string> p = Split(fault, ':');
  int64_t code = 0, ms = 0, count = -1, skip = 0;
  // [:COUNT[:SKIP]] from field i on.
  auto Count = [&](size_t i) {
    if (p.size() > i && !ParseInt(p[i].c_str(), 1, 1 << 30, &count)) return false;
    if (p.size() > i + 1 && !ParseInt(p[i + 1].c_str(), 0, 1 << 30, &skip)) return false;
    return p.size() <= i + 2;
  };
  if (p[0] == "stop-status") {
    if (p.size() != 2 || !ParseInt(p[1].c_str(), 0, 1LL << 40, &count)) return false;
    o->stopStatusAfter = static_cast<int>(std::min<int64_t>(count, 1 << 30));
    return true;
  }
  if (p.size() < 2 || !ParseInt(p[1].c_str(), -1000000, 1000000, &code)) return false;
  FaultKind kind;
  if (p[0] == "drop" && Count(2)) kind = FaultKind::Drop;
  else if (p[0] == "twice" && Count(2)) kind = FaultKind::Twice;
  else if (p[0] == "exit-mid" && Count(2)) kind = FaultKind::ExitMid;
  else if (p[0] == "late" && p.size() >= 3 && ParseInt(p[2].c_str(), 0, 3600000, &ms) && Count(3))
    kind = FaultKind::Late;
  else
    return false;
  o->faults.push_back({kind, static_cast<int>(code), static_cast<int>(ms), static_cast<int>(count),
                       static_cast<int>(skip)});
  return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto Next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    int64_t n = 0;
    if (a == "--account") {
      o->account = Next();
      if (!o->account || !ParseInt(o->account, 0, INT64_MAX, &n)) return false;
    } else if (a == "--real") {
      o->real = true;
    } else if (a == "--label") {
      const char* v = Next();
      if (!v) return false;
      o->label = v;
    } else if (a == "--symbols") {
      const char* v = Next();
      if (!v) return false;
      o->symbols.clear();
      for (const std::string& s : Split(v, ',')) {
        if (s.empty()) continue;
        if (s.size() > 15 || s.find('/') != std::string::npos) {
          std::fprintf(stderr, "mtbridge terminal: bad symbol name '%s'\n", s.c_str());
          return false;
        }
        o->symbols.push_back(s);
      }
    } else if (a == "--seed") {
      if (!ParseInt(Next(), 0, INT64_MAX, &n)) return false;
      o->seed = static_cast<uint64_t>(n);
    } else if (a == "--balance") {
      const char* v = Next();
      char* end = nullptr;
      if (!v || (o->balance = std::strtod(v, &end), *end) || !(o->balance >= 0)) return false;
    } else if (a == "--server-offset") {
      const char* v = Next();
      if (!v || !ParseOffset(v, &o->offsetSeconds)) return false;
    } else if (a == "--tick-ms") {
      if (!ParseInt(Next(), 1, 3600000, &n)) return false;
      o->tickMs = static_cast<int>(n);
    } else if (a == "--echo") {
      o->echo = true;
    } else if (a == "--latency-ms") {
      if (!ParseInt(Next(), 0, 3600000, &n)) return false;
      o->latencyMs = static_cast<int>(n);
    } else if (a == "--fault") {
      const char* v = Next();
      if (!v || !ParseFault(v, o)) {
        std::fprintf(stderr, "mtbridge terminal: bad fault '%s'\n", v ? v : "");
        return false;
      }
    } else if (a == "--exit-after-ms") {
      if (!ParseInt(Next(), 0, INT64_MAX / 1000, &o->exitAfterMs)) return false;
    } else if (a == "--ready-file") {
      if (!(o->readyFile = Next())) return false;
    } else if (a == "--log-file") {
      if (!(o->logFile = Next())) return false;
    } else if (a == "--json") {
      o->json = true;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--flavour") {
      const char* v = Next();
      if (!v || (std::string(v) != "mt4" && std::string(v) != "mt5")) return false;
      o->mt4 = std::string(v) == "mt4";
    } else if (a == "--library") {
      if (!(o->library = Next())) return false;
    } else {
      std::fprintf(stderr, "mtbridge terminal: unknown option '%s'\n", a.c_str());
      return false;
    }
  }
  if (!o->account) std::fprintf(stderr, "mtbridge terminal: --account is required\n");
  return o->account != nullptr;
}

}  // namespace mtb_terminal
