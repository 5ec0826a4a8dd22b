// What a fuzz target defines, and the checks the targets share.
//
// A target is one source file in this folder that defines `test_one` and `seeds`, plus one line
// in CMakeLists.txt; README.md explains how they are built, run and replayed.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::fuzz {

// Runs one input through the reader under test and checks what can be checked beyond "no
// crash": that what it writes reads back the same, that both readers agree, and so on.
void test_one(std::string_view input);

// Small valid inputs written by the project's own writers. `make fuzz` starts from them and the
// replay test runs them, so a writer change that a reader refuses shows up there as well.
std::vector<std::string> seeds();

// Ends the process with a report; the fuzzer keeps the input as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {},
                       std::source_location where = std::source_location::current());

// Fails when `holds` is false. The detail is built either way: pass only what is cheap and
// always valid, and use `fail` behind an `if` otherwise.
inline void expect(bool holds, std::string_view what, std::string_view detail = {},
                   std::source_location where = std::source_location::current()) {
    if (!holds) fail(what, detail, where);
}

// `value` shortened for a report.
std::string excerpt(std::string_view value);

}  // namespace quorvane::fuzz
