#include <fmt/format.h>

#include <string_view>

#include "lib.h"

int main(int argc, char** argv) {
    quorvane::RunOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    auto ran = quorvane::run(options);
    if (ran) return 0;
    const quorvane::shell::ShellError& error = ran.error();
    if (error.kind == quorvane::shell::ShellErrorKind::Setup)
        fmt::print(stderr, "{}\n", error.message);   // "Failed to setup app: …"
    else
        fmt::print(stderr, "failed to run the Quorvane desktop app: {}\n", error.message);
    return 101;
}
