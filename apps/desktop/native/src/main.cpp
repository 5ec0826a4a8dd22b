/*
 * Reads the automation flag, runs the application, and on failure prints its error line and exits
 * with the fatal status.
 */
#include <fmt/format.h>

#include <string_view>

#include "lib.h"

int main(int argc, char** argv) {
    quorvane::RunOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;
    auto ran = quorvane::run(options);
    if (ran) return 0;
    fmt::print(stderr, "{}\n", ran.error().message);
    return quorvane::fatal_exit_status;
}
