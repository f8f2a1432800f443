#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantry::reliability {

// A small deterministic generator (splitmix64), so that every round, every text and every
// damaged file can be made again from its number.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next();
    // A number in [low, high].
    uint64_t between(uint64_t low, uint64_t high);
    bool chance(unsigned percent) { return between(0, 99) < percent; }
    // count bytes of any value.
    std::string bytes(size_t count);

  private:
    uint64_t state_;
};

}  // namespace vantry::reliability
