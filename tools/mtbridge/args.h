// Command-line arguments the way the tool's users expect them: a bad
// argument gets one line naming it, saying what was wrong and what is
// accepted, then a pointer to the subcommand's help, and exit status 2.
// Numbers are parsed whole and range-checked, never wrapped or clamped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mtb {

constexpr int kExitUsageError = 2;

// Prints "mtbridge SUB: MESSAGE" and "Try 'mtbridge SUB --help'" to stderr
// (without SUB for the top level, sub null) and returns kExitUsageError.
int UsageError(const char* sub, const std::string& message);

// A whole decimal number in [lo, hi]: an optional '-' and digits, nothing
// else (no '+', blanks, hex or exponent). On failure *why holds the quoted
// text, what was wrong and the range, e.g. "'x' is not a whole number (1 to
// 300)" or "'400' is out of range (1 to 300)".
bool ParseWhole(std::string_view text, int64_t lo, int64_t hi, int64_t* value, std::string* why);
bool ParseWhole32(std::string_view text, int32_t lo, int32_t hi, int32_t* value, std::string* why);

// A finite decimal number in [lo, hi] ("1.5", "-2", "1e-3"); no inf, nan or
// hex. What overflows a double is out of range.
bool ParseReal(std::string_view text, double lo, double hi, double* value, std::string* why);

// A MetaTrader account number as the terminal writes it into the bridge
// file's name: 1 to 18 decimal digits, no sign, not 0.
bool ParseAccount(std::string_view text, std::string* why);

// The range as it appears in the messages: "1 to 300".
std::string RangeText(int64_t lo, int64_t hi);

// Walks a subcommand's argv (argv[0] is the subcommand's name).
struct ArgCursor {
  int argc;
  char** argv;
  int i = 1;

  bool Done() const { return i >= argc; }
  std::string_view Peek() const { return argv[i]; }
  // The value after option argv[i]; advances past both. Null when it is
  // missing (*why then says so).
  const char* Value(std::string* why);
  // The same, with what the option wants added to *why when the value is
  // missing: "--bars needs a value (1 to 100000)".
  const char* Value(const char* wanted, std::string* why);
  // An account number option's value (ParseAccount); null with *why naming
  // the option when it is missing or is not one.
  const char* Account(std::string* why);
  // A whole-number option's value in [lo, hi] (ParseWhole); false with *why
  // naming the option when it is missing or is not one.
  bool Whole(int64_t lo, int64_t hi, int64_t* value, std::string* why);
  bool Whole32(int32_t lo, int32_t hi, int32_t* value, std::string* why);
  // Whether argv[i] is --help or -h; prints usage to stdout when it is.
  bool Help(const char* usage) const;
};

// What a subcommand says of an argument it does not take: "unknown option
// 'A'" when it starts with '-', "unexpected argument 'A'" otherwise.
std::string NotTaken(const std::string& arg);

}  // namespace mtb
