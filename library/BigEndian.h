#pragma once

#include <cstdint>

namespace vantry {

// The integers of SQLite's file, journal and log formats, stored big-endian.
inline uint32_t be16(const unsigned char* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
inline uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace vantry
