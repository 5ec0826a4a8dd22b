// The server double as a process for the end-to-end suite:
//
//   server_double [--port N]
//
// Prints the port it listens on (127.0.0.1) as the first line of its standard output, then
// serves until it gets SIGINT or SIGTERM, or, when its standard input is a pipe, until that
// pipe closes (so the double ends with the suite that started it).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "server_double.h"

int main(int argc, char** argv) {
    quorvane::testing::ServerDouble::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--port" && i + 1 < argc) {
            options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: server_double [--port N]\n");
            return 2;
        }
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);   // before any thread starts: all inherit it

    auto server = quorvane::testing::ServerDouble::start(options);
    std::printf("%u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);

    // The end of a piped standard input ends the double like a signal does.
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) std::thread([] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();

    int signal_number = 0;
    sigwait(&stop, &signal_number);
    server.reset();
    return 0;
}
