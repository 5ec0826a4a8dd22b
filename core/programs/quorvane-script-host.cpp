// quorvane-script-host: started by the application with its end of a socket pair as file
// descriptor 3 ("--socket 3"); never meant to be run by hand.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "script_host/script_host.h"

// Read by AddressSanitizer when the host is built with it (the sanitizer build), unused
// otherwise. A refused allocation must come back as null, as it does without the sanitizer, so
// that the engine reports running out of memory instead of the sanitizer ending the host; and
// freed memory is not held back for long, since the host's data segment is capped.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1:quarantine_size_mb=8";
}

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--socket") {
        std::fprintf(stderr, "quorvane-script-host: started by Quorvane to run scripts; not for use by hand\n");
        return 2;
    }
    int fd = std::atoi(argv[2]);
    if (fd < 3) return 2;
    int status = quorvane::script_host::run_host(fd);
    // The engine is never shut down: leave without running its static destructors.
    std::fflush(nullptr);
    _exit(status);
}
