#include "Value.h"

#include "Error.h"

namespace vantry {

const std::string& Value::text() const {
    if (!text_) throw Error(Error::InvalidUseOfNull, "Invalid use of Null");
    return *text_;
}

long long Value::toInteger() const {
    if (integer_) return number_;
    if (auto n = parseCounter(text())) return *n;
    throw Error(Error::InvalidArgument, "'" + *text_ + "' is not a whole number");
}

std::optional<long long> parseCounter(const std::string& text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace vantry
