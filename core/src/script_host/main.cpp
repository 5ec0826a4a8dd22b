// quorvane-script-host: started by the application with its end of a socket pair as file
// descriptor 3 ("--socket 3"); never meant to be run by hand.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "script_host/script_host.h"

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
