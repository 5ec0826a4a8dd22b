// The entry point libFuzzer and the replay driver call, and the shared check.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz.h"

namespace quorvane::fuzz {

std::string excerpt(std::string_view value) {
    constexpr std::size_t most = 400;
    if (value.size() <= most) return std::string(value);
    return std::string(value.substr(0, most)) + "… (" + std::to_string(value.size()) + " bytes)";
}

void fail(std::string_view what, std::string_view detail, std::source_location where) {
    std::fprintf(stderr, "fuzz check failed at %s:%u: %.*s\n", where.file_name(), where.line(),
                 static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        std::string shown = excerpt(detail);
        std::fprintf(stderr, "  %s\n", shown.c_str());
    }
    std::fflush(stderr);
    // Not abort(): SpiderMonkey's library, linked into the core, replaces it with a crash of its
    // own that reads as a segmentation fault.
    __builtin_trap();
}

}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quorvane::fuzz::test_one(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
