/*
 * Turns a 64-bit state into repeatable values; ranges and byte strings both draw from next(), so
 * the order of calls decides what each one returns.
 */
#include "reliability/support/Random.h"

namespace vantry::reliability {

uint64_t Random::next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

uint64_t Random::between(uint64_t low, uint64_t high) {
    if (high <= low)
        return low;
    // The full 64-bit range wraps span to 0, and a modulo by that would divide by zero.
    const uint64_t span = high - low + 1;
    return span == 0 ? next() : low + next() % span;
}

std::string Random::bytes(size_t count) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; i += 8) {
        uint64_t v = next();
        for (size_t j = i; j < count && j < i + 8; ++j, v >>= 8) out[j] = static_cast<char>(v);
    }
    return out;
}

}  // namespace vantry::reliability
