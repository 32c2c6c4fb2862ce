#include "core/base/numfmt.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace core {

std::string format1(double value) {
    if (!std::isfinite(value)) return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
    char buf[400];
    // to_chars with a precision rounds the exact binary value, ties to even.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0";
    std::string text(buf, end);
    if (text == "-0.0") text = "0.0";
    return text;
}

double round1(double value) {
    if (!std::isfinite(value)) return value;
    const std::string text = format1(value);
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

}  // namespace core
