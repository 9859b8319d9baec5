/*
 * Turns figures into readable text: general numbers with up to ten significant digits, money with
 * two decimals, prices with the decimals derived from an asset's point. All three write non-finite
 * values as words.
 */
#include "tools/mtbridge/host_figures.h"

#include <cmath>
#include <cstdio>

namespace mtb {

namespace {

std::string NonFinite(double v) { return v != v ? "nan" : (v > 0 ? "inf" : "-inf"); }

}  // namespace

int DigitsFromPoint(double point) {
  if (!std::isfinite(point) || point <= 0) return -1;
  const double d = std::round(-std::log10(point));
  // Kept within 0 to 10: a point of 0.25 gives 1, and 10 gives 0 instead of -1, which means
  // unknown.
  return d < 0 ? 0 : (d > 10 ? 10 : static_cast<int>(d));
}

std::string FigureText(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string MoneyText(double v) {
  if (!std::isfinite(v)) return NonFinite(v);
  char buf[400];  // room for the largest double in fixed notation
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string PriceText(double v, int digits) {
  if (digits < 0 || !std::isfinite(v)) return FigureText(v);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", digits > 10 ? 10 : digits, v);
  return buf;
}

}  // namespace mtb
