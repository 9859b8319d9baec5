/*
 * Turns the arguments of `mtbridge terminal` into an Options struct and holds the help text for
 * them. ParseOptions walks argv with one cursor; an option either fills its field or ends the
 * parse with a message in *why. Offsets and faults have a small grammar of their own, which
 * ParseOffset and ParseFault read by cutting the text with Split and checking the numbers with
 * Field. These helpers answer yes or no, and ParseOptions words the message, quoting at most 40
 * characters of the text. Fields are written as the parse goes, so a failed parse can leave
 * Options partly changed.
 */
#include "tools/mtbridge/terminal_options.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/mtbridge/args.h"

namespace mtb_terminal {

// The ranges and forms below are repeated as numbers in ParseOptions and ParseFault, so change
// both places together. The default flavour is chosen by the same macro that sets kDefaultMt4.
const char* const kHelp =
    "usage: mtbridge terminal --account N [OPTION]...\n"
    "\n"
    "A MetaTrader terminal played as a program: it runs the bridge expert over a\n"
    "simulated market and trade server, attached to the account's bridge file in\n"
    "the temporary directory, until a signal, the stop file or --exit-after-ms.\n"
    "\n"
    "options:\n"
    "  --account N            the account number (1 to 18 digits, required)\n"
    "  --real                 a real account's bridge (default: demo)\n"
    "  --label TEXT           the terminal's label in the bridge\n"
    "  --symbols A,B,...      the symbols served (names up to 15 characters)\n"
    "  --seed N               the market's random seed (0 to 9223372036854775807)\n"
    "  --balance X            the account's opening balance (0 to 1e+15)\n"
    "  --server-offset +HH:MM the server time's offset from UTC (-23:59 to +23:59)\n"
    "  --tick-ms N            the timer period without the expert's own (1 to 3600000)\n"
    "  --echo                 answer every request with its own values\n"
    "  --latency-ms N         hold every answer back N ms (0 to 3600000)\n"
    "  --fault FAULT          inject a fault; may be repeated:\n"
    "                           drop:CODE[:COUNT[:SKIP]]     leave requests unanswered\n"
    "                           late:CODE:MS[:COUNT[:SKIP]]  answer MS ms late\n"
    "                           twice:CODE[:COUNT[:SKIP]]    answer twice\n"
    "                           exit-mid:CODE[:COUNT[:SKIP]] exit 3 without detaching\n"
    "                           stop-status:N                no status after N updates\n"
    "  --exit-after-ms N      stop cleanly after N ms (0 to 31536000000)\n"
    "  --ready-file PATH      write pid, window and bridge path to PATH once running;\n"
    "                         removed at exit (its folder must be writable)\n"
    "  --stop-file PATH       stop cleanly as soon as PATH exists (then remove it): a\n"
    "                         way to stop a terminal that no signal reaches\n"
    "  --log-file PATH        append the log to PATH instead of stdout\n"
    "  --json                 one JSON object per log line\n"
    "  --quiet                no log\n"
    "  --library PATH         the library to load\n"
    "  --flavour mt4|mt5      the expert's MetaTrader calls (default: " 
#ifdef VELMORA_MODULE_MT4
    "mt4"
#else
    "mt5"
#endif
    ")\n"
    "  -h, --help             this help\n"
    "\n"
    "exit status: 0 stopped cleanly, 1 start failed, 2 usage error, 3 exit-mid fault,\n"
    "             129/130/141/143 ended by SIGHUP/SIGINT/SIGPIPE/SIGTERM (after\n"
    "             detaching: the bridge file is deleted)\n";

namespace {

// Shown both when --fault lacks its value and when ParseFault refuses one; keep it in step with
// ParseFault.
constexpr const char* kFaultForms =
    "drop:CODE[:COUNT[:SKIP]], late:CODE:MS[:COUNT[:SKIP]], twice:..., exit-mid:..., stop-status:N";

// Keeps empty parts, so the result has at least one element and callers may read part 0 unchecked.
// "drop:5:" gives "drop", "5" and "", and an empty text gives one empty part.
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

// Drops ParseWhole's message, as the callers report the whole option text instead of one field.
bool Field(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
  std::string ignored;
  return mtb::ParseWhole(text, lo, hi, out, &ignored);
}

// The sign applies to the sum, so the minutes follow it: "-05:30" gives -(5 * 3600 + 30 * 60) =
// -19800. The minutes may be left out, so "+2" gives 7200. *seconds is written on success only.
bool ParseOffset(const std::string& s, int* seconds) {
  if (s.size() < 2 || (s[0] != '+' && s[0] != '-')) return false;
  const std::vector<std::string> hm = Split(s.substr(1), ':');
  int64_t h = 0, m = 0;
  // The sign is already cut off, so a second one as in "+-0" is refused here; its value 0 would
  // lie within the range.
  if (hm.size() > 2 || hm[0].empty() || hm[0][0] == '-' || !Field(hm[0], 0, 23, &h)) return false;
  // Minutes, once a colon is given, need exactly two characters: "+5:3" and "+5:" both fail.
  if (hm.size() == 2 && (hm[1].size() != 2 || !Field(hm[1], 0, 59, &m))) return false;
  *seconds = static_cast<int>((h * 3600 + m * 60) * (s[0] == '-' ? -1 : 1));
  return true;
}

// Example: "late:174:500:2:1" gives code 174, ms 500, count 2 and skip 1, so the first such
// request passes and the next two are answered 500 ms late.
bool ParseFault(const std::string& fault, Options* o) {
  const std::vector<std::string> p = Split(fault, ':');
  int64_t code = 0, ms = 0, count = -1, skip = 0;
  // [:COUNT[:SKIP]] from field i on.
  auto Count = [&](size_t i) {
    // An explicit count starts at 1, because ApplyFaults reads 0 as used up. Without the field,
    // count stays -1, which means no limit.
    if (p.size() > i && !Field(p[i], 1, 1 << 30, &count)) return false;
    if (p.size() > i + 1 && !Field(p[i + 1], 0, 1 << 30, &skip)) return false;
    // Refuses surplus fields: with i = 2 at most four parts pass, so "drop:174:1:0:9" fails.
    return p.size() <= i + 2;
  };
  // Handled before the request code is read, as its single number counts status updates.
  if (p[0] == "stop-status") {
    if (p.size() != 2 || !Field(p[1], 0, 1LL << 40, &count)) return false;
    // Values up to 2^40 are accepted but capped at 2^30 to fit the int field; 5000000000 is stored
    // as 1073741824.
    o->stopStatusAfter = static_cast<int>(std::min<int64_t>(count, 1 << 30));
    return true;
  }
  if (p.size() < 2 || !Field(p[1], -1000000, 1000000, &code)) return false;
  FaultKind kind;
  // Count comes last in these conditions because it writes count and skip. For "late" it starts
  // one field later, after the delay, and the size test guards the read of p[2].
  if (p[0] == "drop" && Count(2)) kind = FaultKind::Drop;
  else if (p[0] == "twice" && Count(2)) kind = FaultKind::Twice;
  else if (p[0] == "exit-mid" && Count(2)) kind = FaultKind::ExitMid;
  else if (p[0] == "late" && p.size() >= 3 && Field(p[2], 0, 3600000, &ms) && Count(3))
    kind = FaultKind::Late;
  else
    return false;
  o->faults.push_back({kind, static_cast<int>(code), static_cast<int>(ms), static_cast<int>(count),
                       static_cast<int>(skip)});
  return true;
}

}  // namespace

// A repeated option overrides its earlier value, except --fault, which adds to the list. Options
// keeps bare pointers for the account, the file names and the library, so the text behind them has
// to outlive it.
bool ParseOptions(int argc, char** argv, Options* o, std::string* why) {
  mtb::ArgCursor cur{argc, argv};
  while (!cur.Done()) {
    const std::string a(cur.Peek());
    // A file option: an empty name would put the file in the current folder.
    auto File = [&]() -> const char* {
      const char* v = cur.Value("a file", why);
      if (v && !*v) {
        *why = a + ": the file name is empty";
        return nullptr;
      }
      return v;
    };
    int64_t n = 0;
    if (a == "--real" || a == "--echo" || a == "--json" || a == "--quiet") {
      // Flags take no value, so the cursor is moved by hand; without this the loop would see the
      // same argument again.
      ++cur.i;
      if (a == "--real") o->real = true;
      if (a == "--echo") o->echo = true;
      if (a == "--json") o->json = true;
      if (a == "--quiet") o->quiet = true;
    } else if (a == "--account") {
      if (!(o->account = cur.Account(why))) return false;
    } else if (a == "--label") {
      const char* v = cur.Value("a text", why);
      if (!v) return false;
      o->label = v;
    } else if (a == "--symbols") {
      const char* v = cur.Value("symbol names separated by commas", why);
      if (!v) return false;
      // The list replaces the default symbols and any earlier --symbols. Empty names are skipped,
      // so "A,,B" gives two symbols and "," gives none.
      o->symbols.clear();
      for (const std::string& s : Split(v, ',')) {
        if (s.empty()) continue;
        if (s.size() > 15 || s.find_first_of("/\\") != std::string::npos) {
          *why = "--symbols: '" + s.substr(0, 40) + "' is not a symbol name (1 to 15 characters, no slash)";
          return false;
        }
        o->symbols.push_back(s);
      }
    } else if (a == "--seed") {
      // The number is parsed as int64_t, so the upper half of the uint64_t range cannot be asked
      // for and the cast keeps the value.
      if (!cur.Whole(0, INT64_MAX, &n, why)) return false;
      o->seed = static_cast<uint64_t>(n);
    } else if (a == "--balance") {
      const char* v = cur.Value("0 to 1e+15", why);
      if (!v) return false;
      // The comma expression puts the option's name before the message ParseReal left, then
      // returns false.
      if (!mtb::ParseReal(v, 0.0, 1e15, &o->balance, why)) return *why = "--balance " + *why, false;
    } else if (a == "--server-offset") {
      const char* v = cur.Value("+HH:MM or -HH:MM, -23:59 to +23:59", why);
      if (!v) return false;
      if (!ParseOffset(v, &o->offsetSeconds)) {
        *why = "--server-offset '" + std::string(v).substr(0, 40) +
               "' is not an offset (+HH:MM or -HH:MM, -23:59 to +23:59)";
        return false;
      }
    } else if (a == "--tick-ms") {
      if (!cur.Whole(1, 3600000, &n, why)) return false;
      o->tickMs = static_cast<int>(n);
    } else if (a == "--latency-ms") {
      if (!cur.Whole(0, 3600000, &n, why)) return false;
      o->latencyMs = static_cast<int>(n);
    } else if (a == "--fault") {
      const char* v = cur.Value(kFaultForms, why);
      if (!v) return false;
      if (!ParseFault(v, o)) {
        *why = "--fault '" + std::string(v).substr(0, 40) + "' is not a fault (" + kFaultForms + ")";
        return false;
      }
    } else if (a == "--exit-after-ms") {
      // The limit does not fit 32 bits, so the value goes straight into the 64-bit field.
      if (!cur.Whole(0, 31536000000LL, &o->exitAfterMs, why)) return false;
    } else if (a == "--ready-file") {
      if (!(o->readyFile = File())) return false;
    } else if (a == "--stop-file") {
      if (!(o->stopFile = File())) return false;
    } else if (a == "--log-file") {
      if (!(o->logFile = File())) return false;
    } else if (a == "--flavour") {
      const char* v = cur.Value("mt4 or mt5", why);
      if (!v) return false;
      if (std::string(v) != "mt4" && std::string(v) != "mt5") {
        *why = "--flavour '" + std::string(v).substr(0, 40) + "' is not a flavour (mt4 or mt5)";
        return false;
      }
      o->mt4 = std::string(v) == "mt4";
    } else if (a == "--library") {
      if (!(o->library = cur.Value("the library file", why))) return false;
    } else {
      *why = (!a.empty() && a[0] == '-' ? "unknown option '" : "unexpected argument '") + a.substr(0, 40) + "'";
      return false;
    }
  }
  // Checked after the loop, as --account may stand anywhere among the arguments.
  if (!o->account) *why = "--account is required (1 to 18 digits)";
  return o->account != nullptr;
}

}  // namespace mtb_terminal
