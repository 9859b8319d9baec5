// mtbridge terminal's log lines (readable or one JSON object per line) and
// its ready file.
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "platform/platform.h"
#include "platform/process.h"
#include "tools/mtbridge/terminal_state.h"

namespace mtb_terminal {

namespace {

double Seconds(const Terminal& t) {
  return static_cast<double>(PlatMonotonicMicros() - t.started) / 1e6;
}

// Joins "name=value" pairs with blanks. An empty name hides its value but still uses up its place
// in v, so v needs an entry for each name given.
std::string Labelled(const double* v, std::initializer_list<const char*> names) {
  std::string s;
  int i = 0;
  for (const char* name : names) {
    if (*name) {
      if (!s.empty()) s += ' ';
      s += name;
      s += '=';
      s += Fmt(v[i]);
    }
    ++i;
  }
  return s;
}

std::string ReadableRequest(int code, const char* text, const double* v) {
  const std::string name = text ? text : "";
  switch (code) {
    case 172:
      return name + " " + Labelled(v, {"period", "start", "end", "count"});
    case 174:
      return name + " " + Labelled(v, {"amount", "stop"});
    case 175:
      return Labelled(v, {"id"});
    case 176:
      return Labelled(v, {"id", "amount"});
    case 178:
      return Labelled(v, {"id", "stop"});
    // v[0] is the command and v[1] to v[8] its arguments. The tenth value that LogRequest passes
    // on for this code appears only in the JSON line.
    case 179: {
      std::string s = "command=" + Fmt(v[0]) + " args=";
      for (int i = 1; i <= 8; ++i) {
        if (i > 1) s += ',';
        s += Fmt(v[i]);
      }
      return s + " text=" + Quoted(name.c_str());
    }
    default:
      return name.empty() ? std::string() : Quoted(name.c_str());
  }
}

std::string ReadableAnswer(int code, const double* v) {
  switch (code) {
    case 174: return Labelled(v, {"id", "price", "stop", "margin", "time"});
    case 175: return Labelled(v, {"result", "open", "price", "profit", "swap"});
    case 176: return Labelled(v, {"result", "closed", "price", "profit", "swap"});
    case 178: return Labelled(v, {"result", "stop", "bid"});
    case 179: return Labelled(v, {"result"});
    case 160: return Fmt(v[0]);
    default: return Labelled(v, {"v0", "v1", "v2", "v3", "v4"});
  }
}

}  // namespace

std::string Quoted(const char* text) {
  std::string s(1, '"');
  s.append(text);
  s.push_back('"');
  return s;
}

// Ten significant digits without trailing zeros: 1.10 prints as 1.1, and a time in seconds such as
// 1700000000 still prints whole.
std::string Fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// Writes one event in one of two forms. JSON takes text, values and extra and ignores readable;
// the plain line takes readable and ignores those three, so a caller has to supply both sides for
// the event to be complete in either form.
void Log(Terminal& t, const char* event, int code, const char* text, const double* values, int n,
         const std::string& readable, const mtb::JsonObject& extra) {
  // Must come before any use of t.log: RunTerminal does not open the log file when quiet is set.
  if (t.opt.quiet) return;
  if (t.opt.json) {
    mtb::JsonObject line;
    line.Num("t", std::round(Seconds(t) * 1000.0) / 1000.0).Str("event", event);
    if (code != kNoCode) line.Int("code", code);
    if (text) line.Str("text", text);
    if (values) line.Nums("values", values, static_cast<size_t>(n));
    // extra.body holds bare members without braces, so it is spliced in after a comma; an empty
    // one would leave a dangling comma.
    if (!extra.body.empty()) line.body += "," + extra.body;
    std::fprintf(t.log, "%s\n", line.Text().c_str());
  } else {
    std::fprintf(t.log, "[%8.3f] %s", Seconds(t), event);
    if (code != kNoCode) std::fprintf(t.log, " %d", code);
    if (!readable.empty()) std::fprintf(t.log, " %s", readable.c_str());
    std::fprintf(t.log, "\n");
  }
  std::fflush(t.log);
}

void LogRequest(Terminal& t, int code, const char* text, const double* values) {
  if (code == 160 || code == 161) {
    // rfind with position 0 is a prefix test. That notice starts t.quoted afresh. Text must not be
    // null for these two codes.
    if (std::string(text).rfind("Velmora Connected", 0) == 0) t.quoted.clear();
    Log(t, "notice", code, text, nullptr, 0, Quoted(text));
    return;
  }
  const bool carriesText = code == 172 || code == 174 || code == 179;
  const int nvalues = code == 179 ? 10 : code == 172 ? 4 : code == 174 ? 4 : 5;
  const bool hasValues = code >= 172 && code <= 179;
  Log(t, "request", code, carriesText ? text : nullptr, hasValues ? values : nullptr,
      hasValues ? nvalues : 0, ReadableRequest(code, text, values));
}

// The JSON line carries five values whatever the code, so values must hold five even where the
// readable form shows only one.
void LogAnswer(Terminal& t, int code, const double* values) {
  Log(t, "answer", code, nullptr, values, 5, ReadableAnswer(code, values));
}

void WriteReady(Terminal& t) {
  if (t.ready) return;
  // Set before any output, so the event is logged once and a failed file write is not tried again,
  // although RunEvent calls this after each handler.
  t.ready = true;
  Log(t, "ready", kNoCode, nullptr, nullptr, 0,
      "window=" + std::to_string(t.window) + " bridge=" + t.bridgePath,
      mtb::JsonObject().Int("window", t.window).Str("bridge", t.bridgePath).Int("pid", PlatProcessId()));
  if (!t.opt.readyFile) return;
  const std::string tmp = std::string(t.opt.readyFile) + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "mtbridge terminal: cannot write %s\n", tmp.c_str());
    return;
  }
  std::fprintf(f, "pid=%d\nwindow=%u\nbridge=%s\n", static_cast<int>(PlatProcessId()), t.window,
               t.bridgePath.c_str());
  std::fclose(f);
  // The file is complete and closed before it takes its final name, so a process polling for that
  // name cannot read half of it. The old file is removed first because rename on Windows does not
  // replace an existing target.
  std::remove(t.opt.readyFile);
  if (std::rename(tmp.c_str(), t.opt.readyFile) != 0)
    std::fprintf(stderr, "mtbridge terminal: cannot write %s\n", t.opt.readyFile);
}

}  // namespace mtb_terminal
