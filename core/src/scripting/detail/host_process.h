// Starting a script host: where its executable is, and the process with its socket.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "scripting/scripting.h"

namespace quorvane::scripting {

// The script host's executable, "quorvane-script-host", looked for in this order:
//   1. the path in the environment variable QUORVANE_SCRIPT_HOST, when it is set;
//   2. beside the running executable (the installed application, bin/ of a build);
//   3. where the build put it (tests and benchmarks run from elsewhere in the build tree).
std::expected<std::string, ScriptError> host_executable();

// A started host: its process id, a descriptor that becomes readable when it ends, and the
// application's end of its socket. The caller owns all three.
struct StartedHost {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;
};

// Starts the host with its end of a new socket pair as descriptor 3, /dev/null as its standard
// streams and nothing else open, in a session of its own (no controlling terminal).
std::expected<StartedHost, ScriptError> start_host_process(const std::string& executable);

// "killed by signal 9 (Killed)" or "exit status 1", from a status of waitpid.
std::string describe_exit(int status);

}  // namespace quorvane::scripting
