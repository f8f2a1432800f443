/*
 * Turns a routine's texts, or a single name, into a digest of fixed length. A fresh Hasher takes
 * one tagged field at a time and then gives the digits. Both routineTextHash overloads must keep
 * the same tags in the same order, or the same routine would hash differently depending on which
 * one was called.
 */
#include "sync/ContentHash.h"

#include "library/Languages.h"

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
        add(tag, value.isNull() ? std::nullopt : std::optional<std::string_view>(value.text()));
    }
    void add(char tag, std::optional<std::string_view> bytes) {
        const uint64_t size = bytes ? bytes->size() : 0;
        // Tag, presence and length go ahead of the bytes, so "ab" then "c" is not fed as the same
        // input as "a" then "bc", and NULL differs from an empty text by its presence byte.
        unsigned char head[10] = {static_cast<unsigned char>(tag), bytes ? uint8_t(1) : uint8_t(0)};
        // Lowest byte first on every machine: a size of 300 gives 44, 1 and six zeros.
        for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(size >> (8 * i));
        XXH3_128bits_update(&state_, head, sizeof head);
        if (bytes)
            XXH3_128bits_update(&state_, bytes->data(), bytes->size());
    }
    std::string hex() {
        const XXH128_hash_t h = XXH3_128bits_digest(&state_);
        // Two halves of 16 digits and the terminating zero.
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
    // A routine with no language set hashes like a Visual Basic one.
    if (row.language && *row.language != kVisualBasic)
        hasher.add('l', Value(*row.language));
    return hasher.hex();
}

std::string routineTextHash(std::optional<std::string_view> name,
                            std::optional<std::string_view> description,
                            std::optional<std::string_view> code, std::string_view language) {
    Hasher hasher;
    hasher.add('n', name);
    hasher.add('d', description);
    hasher.add('c', code);
    if (language != kVisualBasic)
        hasher.add('l', std::optional<std::string_view>(language));
    return hasher.hex();
}

std::string nameHash(const Value& name) {
    Hasher hasher;
    hasher.add('n', name);
    return hasher.hex();
}

}  // namespace vantry::sync
