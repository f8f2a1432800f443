#include "library/Value.h"

#include <limits>
#include <string_view>

#include "library/Error.h"

namespace vantry {

const std::string& Value::text() const {
    if (!text_)
        throw Error(Error::InvalidUseOfNull, "Invalid use of Null");
    return *text_;
}

long long Value::toInteger() const {
    if (integer_)
        return number_;
    if (auto n = parseCounter(text()))
        return *n;
    throw Error(Error::InvalidArgument, "'" + *text_ + "' is not a whole number");
}

std::optional<long long> parseCounter(const std::string& text) {
    // Canonical form only, as std::to_string and QString::number write it: an optional minus,
    // no leading zeros, no "-0". The whole 64-bit range, which is what SQLite stores.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
    if (digits.empty() || digits.size() > 19)
        return std::nullopt;
    if (digits[0] == '0' && (digits.size() > 1 || negative))
        return std::nullopt;
    // Accumulated as a negative number, whose range holds every magnitude up to 2^63.
    long long n = 0;
    constexpr long long kMin = std::numeric_limits<long long>::min();
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (n < (kMin + digit) / 10)
            return std::nullopt;
        n = n * 10 - digit;
    }
    if (!negative) {
        if (n == kMin)
            return std::nullopt;
        n = -n;
    }
    return n;
}

}  // namespace vantry
