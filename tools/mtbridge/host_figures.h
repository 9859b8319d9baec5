// Figures as the host prints them for reading: prices at the asset's
// precision, money at two decimals, anything else with ten significant
// digits (enough for any price, short of the binary noise of a sum:
// 9997.899999999998 reads 9997.9). NaN and infinities read nan, inf, -inf.
// --json and --csv never go through these: they keep the raw values.
#pragma once

#include <string>

namespace mtb {

// The decimals of an asset's prices from its point (0.00001: 5, and so is
// 1.0000000000000006e-05, a point computed as a power of ten); 0 for a
// point of 1 or more; -1 for a point that is no positive finite number.
int DigitsFromPoint(double point);
// At digits decimals; with ten significant digits when digits is -1.
std::string PriceText(double value, int digits);
std::string MoneyText(double value);
std::string FigureText(double value);

}  // namespace mtb
