// A number of bytes as people read a limit: "64 MiB" when it is a whole number of mebibytes,
// otherwise "1000 bytes".
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::support {

inline std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = 1024 * 1024;
    if (bytes != 0 && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace quorvane::support
