// A small JSON writer for the tool's --json output: one object per line.
// Texts from the bridge are 8-bit bytes of the terminal's code page, not
// UTF-8, so bytes outside ASCII are written as \u00XX (Latin-1) and the
// output is always valid JSON whatever the bytes were.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mtb {

std::string JsonString(std::string_view text);
// The shortest text that reads back as the same double; null for NaN and
// infinities, which JSON cannot carry.
std::string JsonNumber(double value);
// The same for a float: its own shortest text (1.07397, not 1.0739699602).
std::string JsonNumber(float value);

// Builds one object: Add the members in order, then Text().
struct JsonObject {
  std::string body;

  JsonObject& Raw(std::string_view key, std::string_view json);
  JsonObject& Str(std::string_view key, std::string_view text);
  JsonObject& Num(std::string_view key, double value);
  JsonObject& Int(std::string_view key, int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Nums(std::string_view key, const double* values, size_t n);
  std::string Text() const { return "{" + body + "}"; }
};

std::string JsonArray(const std::vector<std::string>& items);

}  // namespace mtb
