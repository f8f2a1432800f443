#include "ContentHash.h"

#include "Languages.h"

// The state on the stack: no allocation per routine.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstdint>
#include <cstdio>

namespace vantry::sync {

namespace {

class Hasher {
  public:
    Hasher() { XXH3_128bits_reset(&state_); }
    void add(char tag, const Value& value) {
        const bool null = value.isNull();
        const uint64_t size = null ? 0 : value.text().size();
        unsigned char head[10] = {static_cast<unsigned char>(tag), null ? uint8_t(0) : uint8_t(1)};
        for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(size >> (8 * i));
        XXH3_128bits_update(&state_, head, sizeof head);
        if (!null)
            XXH3_128bits_update(&state_, value.text().data(), value.text().size());
    }
    std::string hex() {
        const XXH128_hash_t h = XXH3_128bits_digest(&state_);
        char out[33];
        std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                      static_cast<unsigned long long>(h.low64));
        return out;
    }

  private:
    XXH3_state_t state_;
};

}  // namespace

std::string routineTextHash(const formats::RoutineRow& row) {
    Hasher hasher;
    hasher.add('n', row.name);
    hasher.add('d', row.description);
    hasher.add('c', row.code);
    if (row.language && *row.language != kVisualBasic)
        hasher.add('l', Value(*row.language));
    return hasher.hex();
}

std::string nameHash(const Value& name) {
    Hasher hasher;
    hasher.add('n', name);
    return hasher.hex();
}

}  // namespace vantry::sync
