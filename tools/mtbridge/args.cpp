/*
 * Parses and checks command-line values strictly, turning each failure into a one-line explanation
 * in *why. The plain parsers judge a piece of text alone; the cursor methods fetch an option's
 * value, pass it to a parser and put the option's name in front of the message. Output values are
 * written only on success, so a caller's default survives a failed parse.
 */
#include "tools/mtbridge/args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mtb {

namespace {

std::string Quoted(std::string_view text) {
  // Long garbage is shortened: the message stays one readable line.
  const bool cut = text.size() > 40;
  std::string out(1, '\'');
  // 37 characters and three dots make 40, the longest text that is shown uncut.
  out.append(text.substr(0, cut ? 37 : text.size()));
  out.append(cut ? "...'" : "'");
  return out;
}

std::string RealText(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

int UsageError(const char* sub, const std::string& message) {
  if (sub) {
    std::fprintf(stderr, "mtbridge %s: %s\nTry 'mtbridge %s --help'\n", sub, message.c_str(), sub);
  } else {
    std::fprintf(stderr, "mtbridge: %s\nTry 'mtbridge --help'\n", message.c_str());
  }
  return kExitUsageError;
}

std::string RangeText(int64_t lo, int64_t hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

bool ParseWhole(std::string_view text, int64_t lo, int64_t hi, int64_t* value, std::string* why) {
  const std::string range = " (" + RangeText(lo, hi) + ")";
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  // Catches both an empty text and a lone "-".
  if (at == text.size()) {
    *why = Quoted(text) + " is not a whole number" + range;
    return false;
  }
  // Accumulated as a negative number, whose range covers INT64_MIN; an
  // overflow only means "out of range" once every character is a digit.
  int64_t acc = 0;
  bool overflow = false;
  for (size_t k = at; k < text.size(); ++k) {
    const char c = text[k];
    if (c < '0' || c > '9') {
      *why = Quoted(text) + " is not a whole number" + range;
      return false;
    }
    const int d = c - '0';
    // Tests whether acc * 10 - d would pass INT64_MIN before computing it. With acc at
    // -922337203685477580, the digit 8 still fits and gives exactly INT64_MIN, while 9 moves the
    // limit to -922337203685477579 and sets overflow. Scanning goes on afterwards, so a later
    // letter is still reported as "not a whole number".
    if (acc < (INT64_MIN + d) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - d;
  }
  if (!negative && acc == INT64_MIN) overflow = true;
  const int64_t v = negative ? acc : -acc;
  if (overflow || v < lo || v > hi) {
    *why = Quoted(text) + " is out of range" + range;
    return false;
  }
  *value = v;
  return true;
}

bool ParseWhole32(std::string_view text, int32_t lo, int32_t hi, int32_t* value, std::string* why) {
  int64_t v = 0;
  if (!ParseWhole(text, lo, hi, &v, why)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseReal(std::string_view text, double lo, double hi, double* value, std::string* why) {
  const std::string range = " (" + RealText(lo) + " to " + RealText(hi) + ")";
  // Only the characters of a plain decimal: strtod alone would also take
  // "inf", "nan" and hexadecimal forms.
  bool plain = !text.empty(), digit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') plain = false;
  }
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = plain && digit ? std::strtod(copy.c_str(), &end) : 0.0;
  // The order matters: end is still null when strtod was not run, and the first two tests keep it
  // from being dereferenced. A partial parse such as "1.5-2" stops at the second sign and fails
  // the last test.
  if (!plain || !digit || end == copy.c_str() || *end != 0) {
    *why = Quoted(text) + " is not a number" + range;
    return false;
  }
  // ERANGE also flags an underflow to (nearly) zero, which is a fine value.
  if ((errno == ERANGE && std::fabs(v) > 1.0) || !std::isfinite(v) || v < lo || v > hi) {
    *why = Quoted(text) + " is out of range" + range;
    return false;
  }
  *value = v;
  return true;
}

bool ParseAccount(std::string_view text, std::string* why) {
  // The last condition refuses texts made only of zeros, such as "000"; leading zeros before
  // another digit pass.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos ||
      text.find_first_not_of('0') == std::string_view::npos) {
    *why = Quoted(text) + " is not an account number (1 to 18 digits, no sign, not 0)";
    return false;
  }
  return true;
}

const char* ArgCursor::Value(std::string* why) {
  const std::string name = argv[i];
  // A following option is not recognised as such: in "--account --bars" the value is "--bars",
  // which the parser then refuses.
  if (i + 1 >= argc) {
    *why = name + " needs a value";
    ++i;
    return nullptr;
  }
  i += 2;
  return argv[i - 1];
}

const char* ArgCursor::Value(const char* wanted, std::string* why) {
  const char* v = Value(why);
  if (!v) *why += std::string(" (") + wanted + ")";
  return v;
}

const char* ArgCursor::Account(std::string* why) {
  // The name is copied first, because Value moves the cursor past the option.
  const std::string name(Peek());
  const char* v = Value("an account number", why);
  if (!v) return nullptr;
  if (ParseAccount(v, why)) return v;
  *why = name + " " + *why;
  return nullptr;
}

bool ArgCursor::Whole(int64_t lo, int64_t hi, int64_t* value, std::string* why) {
  const std::string name(Peek());
  const char* v = Value(RangeText(lo, hi).c_str(), why);
  if (!v) return false;
  if (ParseWhole(v, lo, hi, value, why)) return true;
  *why = name + " " + *why;
  return false;
}

bool ArgCursor::Whole32(int32_t lo, int32_t hi, int32_t* value, std::string* why) {
  // The bounds are 32-bit, so a value that passes the range check fits the narrowing cast.
  int64_t v = 0;
  if (!Whole(lo, hi, &v, why)) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool ArgCursor::Help(const char* usage) const {
  // Peek reads argv[i], so callers must have checked Done first.
  if (Peek() != "--help" && Peek() != "-h") return false;
  std::printf("%s", usage);
  return true;
}

std::string NotTaken(const std::string& arg) {
  return (!arg.empty() && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'";
}

}  // namespace mtb
