#include <fmt/format.h>

#include "lib.h"

int main() {
    auto ran = quorvane::run();
    if (ran) return 0;
    const quorvane::shell::ShellError& error = ran.error();
    if (error.kind == quorvane::shell::ShellErrorKind::Setup)
        fmt::print(stderr, "{}\n", error.message);   // "Failed to setup app: …"
    else
        fmt::print(stderr, "failed to run the Quorvane desktop app: {}\n", error.message);
    return 101;
}
