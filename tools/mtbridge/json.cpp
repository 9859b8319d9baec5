/*
 * Builds JSON as text: the value functions turn a string, number or list into a finished piece,
 * and the members of JsonObject all go through Raw, which joins them. Pieces given to Raw and
 * JsonArray are inserted unchecked and must already be valid JSON.
 */
#include "tools/mtbridge/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace mtb {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point everywhere. It writes no closing
  // zero, hence the length from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string JsonNumber(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Does not look for duplicates: a key added twice appears twice.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  if (!body.empty()) body += ',';
  body += JsonString(key);
  body += ':';
  body += json;
  return *this;
}

JsonObject& JsonObject::Str(std::string_view key, std::string_view text) { return Raw(key, JsonString(text)); }
JsonObject& JsonObject::Num(std::string_view key, double value) { return Raw(key, JsonNumber(value)); }
JsonObject& JsonObject::Int(std::string_view key, int64_t value) { return Raw(key, std::to_string(value)); }
JsonObject& JsonObject::Bool(std::string_view key, bool value) { return Raw(key, value ? "true" : "false"); }

JsonObject& JsonObject::Nums(std::string_view key, const double* values, size_t n) {
  std::vector<std::string> items;
  // A NaN becomes null instead of being dropped, so later values keep their index.
  for (size_t i = 0; i < n; ++i) items.push_back(JsonNumber(values[i]));
  return Raw(key, JsonArray(items));
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out + "]";
}

}  // namespace mtb
