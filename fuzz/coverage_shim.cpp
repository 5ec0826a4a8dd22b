// Edge coverage for libFuzzer from code that GCC compiled.
//
// clang 14 cannot compile libstdc++ 12's std::expected, so the fuzz build uses GCC, whose only
// block-level instrumentation is -fsanitize-coverage=trace-pc: a call to
// __sanitizer_cov_trace_pc() at the start of every basic block. libFuzzer learns nothing from
// that call (its own definition, hidden in the build, only refuses it), so this one hashes
// the pair (previous block, this block) into an array of 8-bit counters that libFuzzer reads
// as inline counters. The comparison hooks of trace-cmp go to libFuzzer directly, except the
// floating-point ones, which it lacks.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end) __attribute__((weak));

namespace {

constexpr std::size_t counter_count = std::size_t{1} << 17;
alignas(64) std::uint8_t counters[counter_count];
thread_local std::uintptr_t previous_block = 0;

// Before any instrumented code's static initialisers run, so that no edge is missed.
__attribute__((constructor(101), no_sanitize_coverage)) void register_counters() {
    // Absent from the replay driver, which runs the same instrumented code without the fuzzer.
    if (__sanitizer_cov_8bit_counters_init) __sanitizer_cov_8bit_counters_init(counters, counters + counter_count);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
    auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // Multiplicative hashing spreads nearby addresses over the whole array.
    std::uintptr_t hash = (block * 0x9E3779B97F4A7C15ull) >> 40;
    counters[(hash ^ previous_block) % counter_count]++;
    // Shifted, so that A→B and B→A and the loop A→A count apart.
    previous_block = hash >> 1;
}

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
