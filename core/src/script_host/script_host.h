// The script host: a process of its own that runs scripts for the application, one at a time,
// each in a fresh global of one long-lived engine runtime. The application starts it with one
// end of a socket pair and speaks script_protocol over it.
//
// Once set up (engine started, chai and the prelude compiled, the first global prepared) the
// host seals itself: it caps its data segment per script at its size plus the script's memory
// limit, so that the kernel refuses any allocation past the limit, and a seccomp filter refuses
// opening files, making sockets, exec and new processes. A script that broke out of the engine
// would hold nothing but its socket to the application.
#pragma once

#include <expected>
#include <string>

namespace quorvane::script_host {

enum class HostErrorKind {
    // The engine could not be set up.
    Engine,
    // chai or the prelude could not be compiled; every script of the host fails with this.
    Compile,
    // The data segment could not be read or capped.
    Limits,
    // The seccomp filter could not be installed.
    Seal,
    // The export function failed or did not give a string.
    Export,
};

struct HostError {
    HostErrorKind kind;
    std::string message;
};

// The host process's body, on the socket `fd`: runs jobs until the application closes its end,
// or until a script ran the engine out of memory. Answers the process's exit status.
int run_host(int fd);

// The seccomp filter the host installs once it is ready, on every thread of the process. Open,
// socket, exec, fork, and changes to files refused with EPERM; threads may still be started.
std::expected<void, HostError> seal_process();

}  // namespace quorvane::script_host
