// The script host: a process of its own that runs scripts for the application, one at a time,
// each in a fresh global of one long-lived engine runtime. The application starts it with one
// end of a socket pair and speaks script_protocol over it.
//
// Once set up (engine started, chai and the prelude compiled, the first global prepared) the
// host seals itself: it caps its data segment per script at its size plus the script's memory
// limit, so that the kernel refuses any allocation past the limit, and a seccomp filter allows
// only what a running host does (its memory, its threads, waiting, its socket, signals to
// itself) and refuses the rest. A script that broke out of the engine would hold nothing but its
// socket to the application. The application starts it detached: no terminal, /dev/null as its
// standard streams.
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

// Gives up every capability of the calling thread, so that a host started by a privileged user
// cannot lift the bounds it set itself either (its data limit). Called before the host starts any
// thread: threads take their creator's capabilities.
std::expected<void, HostError> drop_capabilities();

// The seccomp filter the host installs once it is ready, on every thread of the process: the
// calls a running host makes are allowed, threads may still be started; opening files, sockets,
// exec and new processes are refused with EPERM, and every call not named with ENOSYS (in the
// check build, a call not named ends the process).
std::expected<void, HostError> seal_process();

}  // namespace quorvane::script_host
