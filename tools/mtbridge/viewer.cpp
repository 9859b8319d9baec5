// mtbridge inspect: a look into a bridge file from outside, read-only. The
// file is opened for reading through the C library and copied; it is never
// created, mapped for writing or changed, so looking cannot disturb the two
// processes that use it. Every byte is the other processes' word: texts may
// lack their terminator, doubles may be NaN, indices may point anywhere.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "platform/platform.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/console.h"
#include "tools/mtbridge/json.h"
#include "tools/mtbridge/oledate.h"

namespace {

using mtb::JsonObject;
using velmora::BridgeBlock;

// These values serve three purposes: Snapshot::status, the exit status, and the index into kStates
// in PrintJson. A new or changed number needs its entry in that table.
constexpr int kExitLive = 0;
constexpr int kExitMissing = 3;
constexpr int kExitShort = 4;  // too short for a block, or unreadable
constexpr int kExitDead = 5;   // magic 0
constexpr int kExitForeign = 6;  // magic neither 0 nor 42380

const char* const kUsage =
    "usage: mtbridge inspect (--account N [--real] | --path FILE) [--json]\n"
    "                        [--sample MS] [--watch [--count N]]\n"
    "\n"
    "A look into a bridge file from outside: the file is only read, never mapped\n"
    "or changed, so looking cannot disturb the processes that use it.\n"
    "\n"
    "options:\n"
    "  --account N    the bridge of account N, in the temporary directory\n"
    "  --real         the real account's bridge (default: demo)\n"
    "  --path FILE    the bridge file at FILE\n"
    "  --json         one JSON object per snapshot\n"
    "  --sample MS    read twice, MS apart, for the heartbeat rate (0 to 60000,\n"
    "                 default 1000; 0: once)\n"
    "  --watch        a snapshot every second, until interrupted\n"
    "  --count N      with --watch: N snapshots (1 to 1000000)\n"
    "  -h, --help     this help\n"
    "\n"
    "A live bridge is printed on stdout; any other state is explained on stderr\n"
    "(with --json: on stdout, as \"state\").\n"
    "\n"
    "exit status: 0 live, 2 usage error, 3 no bridge file, 4 file too short or\n"
    "             unreadable, 5 dead bridge (magic 0), 6 not a bridge (other magic)\n";

// The messages name the bridge by who, and byAccount picks the wording for a missing file.
struct Where {
  std::string path;
  std::string who;  // "account 123 (demo)" or the path
  bool byAccount = false;
};

// A private copy of the block, so printing does not race with the two processes. The read itself
// is not atomic: fields written while it runs may belong to different moments.
struct Snapshot {
  int status = kExitLive;
  std::string line;   // the one-line explanation when not live
  int64_t size = 0;   // bytes read (at most one block)
  BridgeBlock block;  // valid when size is a whole block
};

// Reads the file's first block. The stream is opened read-only ("rb").
Snapshot Read(const Where& w) {
  Snapshot s{};
  // Zeroed so that bytes a short file does not fill are defined.
  std::memset(&s.block, 0, sizeof s.block);
  std::FILE* f = std::fopen(w.path.c_str(), "rb");
  if (!f) {
    // A missing file is an expected state with its own exit status. Other failures, such as denied
    // access, count as unreadable.
    if (errno == ENOENT) {
      s.status = kExitMissing;
      s.line = w.byAccount ? "no terminal has attached for " + w.who + ": " + w.path + " does not exist"
                           : "no bridge file at " + w.path;
    } else {
      s.status = kExitShort;
      s.line = "cannot read " + w.path + ": " + std::strerror(errno);
    }
    return s;
  }
  // With an item size of 1, fread returns the number of bytes, so a short file reports its true
  // length.
  s.size = static_cast<int64_t>(std::fread(&s.block, 1, sizeof s.block, f));
  // Has to be asked before fclose, after which the stream is gone. Reaching the end of a short
  // file does not count as an error here.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // The order of these tests matters. The magic is looked at only once a whole block was read;
  // otherwise an empty file, whose block is still zeroed, would be reported as a dead bridge.
  if (failed) {
    s.status = kExitShort;
    s.line = "cannot read " + w.path;
  } else if (s.size < velmora::kBlockSize) {
    s.status = kExitShort;
    s.line = w.path + " holds " + std::to_string(s.size) + " bytes, fewer than a bridge block (" +
             std::to_string(velmora::kBlockSize) + "): not a bridge file, and no side will use it";
  } else if (s.block.magic == 0) {
    s.status = kExitDead;
    s.line = "the bridge for " + w.who +
             " is dead (magic 0): its terminal has detached, or a host looked for it before any terminal attached";
  } else if (s.block.magic != velmora::kMagic) {
    s.status = kExitForeign;
    s.line = w.path + " is not a bridge (magic " + std::to_string(s.block.magic) + ", a live one holds " +
             std::to_string(velmora::kMagic) + ")";
  }
  return s;
}

// A text field as printable text: bytes outside printable ASCII as \xNN.
struct Text {
  std::string raw;  // the bytes up to the NUL or the field's end
  bool terminated = true;
};

// Stops at the field's size, so a missing terminator cannot lead the scan into the next field.
// Four bytes "abcd" in a field of four give all four characters with terminated false.
Text Field(const char* field, size_t size) {
  Text t;
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  t.raw.assign(field, n);
  t.terminated = n < size;
  return t;
}

// Escaping keeps control bytes from the file from acting on the user's terminal: a newline is
// printed as \x0a. Quotes and backslashes are escaped too, so the end of the text stays
// unambiguous.
std::string Printable(const Text& t) {
  std::string out = "\"";
  for (const char c : t.raw) {
    // char may be signed. Without the cast, byte 0xE9 would be negative and %02x would print
    // ffffffe9.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += "\"";
  if (!t.terminated) out += " (no terminator)";
  return out;
}

// Spells NaN and the infinities itself, so JsonNumber is handed finite values only.
std::string Num(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return mtb::JsonNumber(v);
}

std::string Nums(const double* v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += Num(v[i]);
  }
  return out;
}

// The code comes raw from the block, so any integer may arrive here and has to give a printable
// name.
const char* CodeName(int32_t code) {
  switch (code) {
    case 0: return "none";
    case 160: return "text";
    case 161: return "text";
    case 170: return "asset refresh";
    case 171: return "status";
    case 172: return "history";
    case 173: return "bar";
    case 174: return "buy";
    case 175: return "trade query";
    case 176: return "close";
    case 178: return "stop";
    case 179: return "command";
    default: return "unknown code";
  }
}

// Server time in status value 3: Unix seconds of the server clock.
bool ServerSeconds(double v, int64_t* s) {
  // Refuses 0, which stands for no time yet, and anything not finite or beyond 32 bits, which also
  // keeps the later cast defined. A fraction is cut off: 1700000000.9 becomes 1700000000. *s is
  // untouched on refusal.
  if (!std::isfinite(v) || v == 0.0 || std::fabs(v) > 2147483647.0) return false;
  *s = static_cast<int64_t>(std::trunc(v));
  return true;
}

std::string Iso(int64_t s) { return mtb::IsoFromOle(mtb::OleFromCalendarSeconds(s)); }

// Guards array access: the indices come from the file and must pass here before they select a
// name.
bool Slot(int32_t i) { return i >= 0 && i < velmora::kAssetSlots; }

// The earliest and the latest bar time in the bar area: the terminal
// delivers bars in whatever order it reads them (newest first, usually).
bool BarSpan(const BridgeBlock& b, double* first, double* last) {
  // The count is checked against the array before the loop trusts it. When this returns false,
  // *first and *last are not written.
  if (b.barCount <= 0 || b.barCount > velmora::kBarSlots) return false;
  bool any = false;
  for (int32_t i = 0; i < b.barCount; ++i) {
    const double t = b.bars[i].time;
    // NaN and infinite times are left out, so one damaged bar does not spoil the span.
    if (!std::isfinite(t)) continue;
    // The first finite time sets both ends, and later ones widen them: times 5, 3, 4 give first 3
    // and last 5.
    if (!any || t < *first) *first = t;
    if (!any || t > *last) *last = t;
    any = true;
  }
  return any;
}

// --- output ---------------------------------------------------------------

struct Rate {
  // Separates "not measured" from a measured rate of 0, which the plain output reports as a
  // heartbeat that stands still.
  bool known = false;
  double perSecond = 0;
};

void PrintPlain(const Where& w, const Snapshot& s, const Rate& rate) {
  std::printf("bridge      %s (%lld bytes read)\n", w.path.c_str(), static_cast<long long>(s.size));
  if (s.status != kExitLive) {
    std::printf("state       %s\n", s.line.c_str());
    return;
  }
  const BridgeBlock& b = s.block;
  std::printf("state       live (magic %d)\n", b.magic);
  std::printf("label       %s\n", Printable(Field(b.terminalLabel, sizeof b.terminalLabel)).c_str());
  std::printf("heartbeat   %d", b.heartbeat);
  if (rate.known) {
    std::printf(" (%.1f/s)", rate.perSecond);
    // Comparing with exactly 0 works because the rate is a whole-number difference divided by the
    // time: an unchanged heartbeat gives precisely 0.
    if (rate.perSecond == 0) std::printf(" not moving: the terminal delivers no status (stopped, hung or no ticks)");
  }
  std::printf("\n");
  std::printf("hosts       %d logged in, %d acknowledged by the terminal%s\n", b.hostLogins, b.ackLogins,
              b.hostLogins != b.ackLogins ? " (announcement pending)" : "");
  std::printf("time shift  %d s (%.2f h)\n", b.timeShift, b.timeShift / 3600.0);
  std::printf("window      0x%08x%s\n", static_cast<uint32_t>(b.terminalWindow),
              b.terminalWindow == 0 ? " (no status delivered yet)" : "");
  std::printf("request     %d (%s) text %s\n", b.requestCode, CodeName(b.requestCode),
              Printable(Field(b.requestText, sizeof b.requestText)).c_str());
  std::printf("            values %s\n", Nums(b.requestValues, velmora::kRequestValues).c_str());
  std::printf("response    %d (%s) values %s\n", b.responseCode, CodeName(b.responseCode),
              Nums(b.responseValues, velmora::kResponseValues).c_str());
  const double* st = b.statusValues;
  std::printf("status      balance %s, equity %s, margin %s, value 4 %s\n", Num(st[0]).c_str(), Num(st[1]).c_str(),
              Num(st[2]).c_str(), Num(st[4]).c_str());
  // Set only if ServerSeconds accepts the value, so it must not be read in the other branch. Host
  // time is server time plus the shift: 1700000000 with a shift of -7200 gives 1699992800. The sum
  // is 64-bit and cannot overflow.
  int64_t server;
  if (ServerSeconds(st[3], &server))
    std::printf("server time %s server clock, %s host time\n", Iso(server).c_str(), Iso(server + b.timeShift).c_str());
  else
    std::printf("server time %s (none delivered yet, or not a time)\n", Num(st[3]).c_str());
  std::printf("claim       %d%s\n", b.claimValue, b.claimValue > 0 ? " (held)" : " (free)");
  std::printf("assets      pending %d", b.pendingAsset);
  // Slot is checked before the name is looked up. A pending value of 0 is printed as the bare
  // number, without a name.
  if (b.pendingAsset > 0 && Slot(b.pendingAsset))
    std::printf(" %s", Printable(Field(b.assetNames[b.pendingAsset], velmora::kAssetNameSize)).c_str());
  else if (!Slot(b.pendingAsset))
    std::printf(" (out of range)");
  std::printf(", cycling %d", b.cycleAsset);
  if (!Slot(b.cycleAsset)) std::printf(" (out of range)");
  std::printf("\n");
  // The heading is printed with the first used slot, so an empty table shows one line instead of a
  // heading without rows.
  bool header = false;
  for (int i = 0; i < velmora::kAssetSlots; ++i) {
    // A slot whose name starts with a zero byte is unused. Used slots may have gaps between them,
    // which is why the rows show the slot number.
    if (b.assetNames[i][0] == 0) continue;
    if (!header) {
      std::printf("  %4s %-18s %12s %10s %12s %10s %10s\n", "slot", "name", "bid", "spread", "ask", "point", "volume");
      header = true;
    }
    // Values 0 to 3 and 9 have columns here; the JSON output carries the whole quote. The sign of
    // the first value gives the remark: below 0 not served, 0 no quote yet, and none for a
    // positive bid.
    const double* q = b.assetQuotes[i].values;
    const std::string name = Printable(Field(b.assetNames[i], velmora::kAssetNameSize));
    std::printf("  %4d %-18s %12s %10s %12s %10s %10s%s\n", i, name.c_str(), Num(q[0]).c_str(), Num(q[1]).c_str(),
                Num(q[2]).c_str(), Num(q[3]).c_str(), Num(q[9]).c_str(),
                q[0] < 0 ? " not served" : (q[0] == 0 ? " no quote yet" : ""));
  }
  if (!header) std::printf("  (no assets subscribed)\n");
  // The raw count is printed first, even if it is negative or too large. The span follows if a
  // finite bar time exists; an empty bar area adds nothing.
  std::printf("bars        %d", b.barCount);
  double first = 0, last = 0;
  if (BarSpan(b, &first, &last))
    std::printf(" (first %s, last %s, host time)", mtb::IsoFromOle(first).c_str(), mtb::IsoFromOle(last).c_str());
  else if (b.barCount < 0 || b.barCount > velmora::kBarSlots)
    std::printf(" (out of range: the block holds %d)", velmora::kBarSlots);
  std::printf("\n");
}

// Passes on the raw bytes without Printable's note, so the label and the asset names carry a
// separate flag for a missing terminator.
std::string JsonText(const Text& t) { return mtb::JsonString(t.raw); }

void PrintJson(const Where& w, const Snapshot& s, const Rate& rate) {
  // Indexed by the snapshot's status. Entries 1 and 2 are fillers, as no snapshot has these
  // values; 3 gives "missing" and 6 "foreign".
  static const char* const kStates[] = {"live", "", "", "missing", "short", "dead", "foreign"};
  JsonObject o;
  o.Str("path", w.path).Int("bytes", s.size).Str("state", kStates[s.status]);
  // Stops before the block is touched: unless the state is live, its content means nothing.
  if (s.status != kExitLive) {
    o.Str("explanation", s.line);
    std::printf("%s\n", o.Text().c_str());
    return;
  }
  const BridgeBlock& b = s.block;
  const Text label = Field(b.terminalLabel, sizeof b.terminalLabel);
  o.Int("magic", b.magic).Raw("label", JsonText(label)).Bool("labelTerminated", label.terminated);
  o.Int("heartbeat", b.heartbeat);
  // Without a measurement the member is left out, so a reader does not take it for a rate of 0.
  if (rate.known) o.Num("heartbeatsPerSecond", rate.perSecond);
  o.Int("hostLogins", b.hostLogins).Int("ackLogins", b.ackLogins);
  o.Int("timeShift", b.timeShift).Num("timeShiftHours", b.timeShift / 3600.0);
  // Cast to unsigned so that a window value with its top bit set is not written as a negative
  // number.
  o.Int("window", static_cast<uint32_t>(b.terminalWindow));
  const Text request = Field(b.requestText, sizeof b.requestText);
  o.Int("requestCode", b.requestCode).Raw("requestText", JsonText(request));
  o.Nums("requestValues", b.requestValues, velmora::kRequestValues);
  o.Int("responseCode", b.responseCode).Nums("responseValues", b.responseValues, velmora::kResponseValues);
  o.Nums("statusValues", b.statusValues, velmora::kStatusValues);
  int64_t server;
  // A value that is no time gives serverTime as null and leaves serverTimeHost out.
  if (ServerSeconds(b.statusValues[3], &server))
    o.Str("serverTime", Iso(server)).Str("serverTimeHost", Iso(server + b.timeShift));
  else
    o.Raw("serverTime", "null");
  o.Int("claimValue", b.claimValue).Int("pendingAsset", b.pendingAsset).Int("cycleAsset", b.cycleAsset);
  std::vector<std::string> assets;
  for (int i = 0; i < velmora::kAssetSlots; ++i) {
    // Unused slots are skipped, so the position in the array is not the slot; the slot member
    // tells it.
    if (b.assetNames[i][0] == 0) continue;
    JsonObject a;
    const Text name = Field(b.assetNames[i], velmora::kAssetNameSize);
    a.Int("slot", i).Raw("name", JsonText(name)).Bool("terminated", name.terminated);
    a.Nums("values", b.assetQuotes[i].values, velmora::kQuoteValues);
    assets.push_back(a.Text());
  }
  o.Raw("assets", mtb::JsonArray(assets));
  o.Int("barCount", b.barCount);
  double first = 0, last = 0;
  if (BarSpan(b, &first, &last)) o.Str("firstBar", mtb::IsoFromOle(first)).Str("lastBar", mtb::IsoFromOle(last));
  std::printf("%s\n", o.Text().c_str());
}

int Usage(const std::string& why) { return mtb::UsageError("inspect", why); }

// A state that is no live bridge: explained on stderr, or as data in JSON.
void PrintState(const Where& w, const Snapshot& s, const Rate& rate, bool json) {
  if (json)
    PrintJson(w, s, rate);
  else if (s.status == kExitLive)
    PrintPlain(w, s, rate);
  else
    std::fprintf(stderr, "%s\n", s.line.c_str());
}

}  // namespace

// Parses the options, settles the path and reads the file once, then either samples a second time
// or goes on watching. In both modes the exit status is that of the last snapshot taken.
int RunInspect(int argc, char** argv) {
  const char* account = nullptr;
  const char* path = nullptr;
  bool real = false, json = false, watch = false;
  int32_t sampleMs = 1000, count = 0;
  mtb::ArgCursor cur{argc, argv};
  std::string why;
  while (!cur.Done()) {
    // Asked at each argument, so help works after valid options too, while a faulty argument
    // before it is reported first.
    if (cur.Help(kUsage)) return 0;
    const std::string a(cur.Peek());
    if (a == "--account") {
      if (!(account = cur.Account(&why))) return Usage(why);
    } else if (a == "--path") {
      if (!(path = cur.Value("a bridge file", &why))) return Usage(why);
    } else if (a == "--real" || a == "--demo" || a == "--json" || a == "--watch") {
      // The later of --real and --demo wins. Neither matters with --path, where the name is not
      // built from the account.
      if (a == "--real") real = true;
      if (a == "--demo") real = false;
      if (a == "--json") json = true;
      if (a == "--watch") watch = true;
      ++cur.i;
    } else if (a == "--sample") {
      const char* v = cur.Value("0 to 60000 ms", &why);
      if (!v) return Usage(why);
      if (!mtb::ParseWhole32(v, 0, 60000, &sampleMs, &why)) return Usage(a + " " + why);
    } else if (a == "--count") {
      if (!cur.Whole32(1, 1000000, &count, &why)) return Usage(why);
    } else {
      return Usage(mtb::NotTaken(a));
    }
  }
  // Both null or both set makes the two sides equal, so this refuses neither option as well as
  // both together.
  if ((account == nullptr) == (path == nullptr)) return Usage("give either --account N or --path FILE");
  Where w;
  if (account) {
    // The path the library builds: temporary directory, prefix, account.
    char temp[512];
    if (PlatTempPath(temp, sizeof temp) == 0) {
      std::fprintf(stderr, "mtbridge inspect: the temporary directory is unknown\n");
      return kExitMissing;
    }
    // The name is appended directly, so PlatTempPath has to supply the directory's closing
    // separator. Demo account 123 gives "mt4sock03123.sys" in that directory.
    w.path = std::string(temp) + (real ? "mt4sock13" : "mt4sock03") + account + ".sys";
    w.who = std::string("account ") + account + (real ? " (real)" : " (demo)");
    w.byAccount = true;
  } else {
    w.path = path;
    w.who = path;
  }

  // Only a real terminal gets the clear sequence, so a pipe or a file receives no escape codes.
  const bool clear = watch && !json && mtb::IsTerminal(stdout);
  Snapshot last = Read(w);
  if (!watch) {
    Rate rate;
    // A second read serves the heartbeat rate alone, so a bridge that is not live is reported
    // without waiting.
    if (last.status == kExitLive && sampleMs > 0) {
      const uint64_t t0 = PlatMonotonicMicros();
      PlatSleepMs(sampleMs);
      Snapshot again = Read(w);
      // The time is measured rather than taken from sampleMs, because a sleep may last longer and
      // the read adds its own share.
      const double secs = static_cast<double>(PlatMonotonicMicros() - t0) / 1e6;
      if (again.status == kExitLive) {
        rate.known = true;
        // Example: a heartbeat going from 100 to 110 in 1.25 s gives 8 per second.
        rate.perSecond = static_cast<uint32_t>(again.block.heartbeat - last.block.heartbeat) / secs;
      }
      // The newer snapshot is reported even if the bridge died during the wait. The rate then
      // stays unknown and the exit status shows the new state.
      last = again;
    }
    PrintState(w, last, rate, json);
    return last.status;
  }

  // Watching: one snapshot a second, the rate over the last second.
  uint64_t t0 = PlatMonotonicMicros();
  // A count of 0, the default, means no limit.
  for (int n = 0; count == 0 || n < count; ++n) {
    if (n > 0) PlatSleepMs(1000);
    // The first round uses the snapshot taken before the loop, so it appears without a wait and
    // without a rate.
    Snapshot now = n == 0 ? last : Read(w);
    const uint64_t t1 = PlatMonotonicMicros();
    Rate rate;
    // Both ends must be live, as a heartbeat from a dead or missing bridge is no starting point.
    // After a bridge comes back, the rate returns with its second live snapshot.
    if (n > 0 && now.status == kExitLive && last.status == kExitLive) {
      rate.known = true;
      rate.perSecond =
          static_cast<uint32_t>(now.block.heartbeat - last.block.heartbeat) / (static_cast<double>(t1 - t0) / 1e6);
    }
    t0 = t1;
    // Moves the cursor to the top left and clears the screen, so the snapshots replace one another
    // in place.
    if (clear) std::printf("\033[H\033[2J");
    PrintState(w, now, rate, json);
    // A blank line parts plain snapshots that scroll; JSON stays at one object per line.
    if (!json && !clear) std::printf("\n");
    // Without the flush, output to a pipe or a file would sit in the buffer, and an interrupt
    // could lose it.
    std::fflush(stdout);
    last = now;
  }
  return last.status;
}
