#pragma once

#include <string>

namespace core {

// Rounds to the nearest tenth of the exact binary value, an exact tie going to
// the even tenth: 11.25 -> 11.2, 3.15 -> 3.1 (3.15 is stored below 3.15).
double round1(double value);

// The same value written with exactly one decimal ("7.5", "0.0", "100.0").
std::string format1(double value);

}  // namespace core
