/*
 * Finds the script host executable and starts it as a detached child process joined to the
 * application by a Unix socket pair. host_executable tries an environment variable, then the
 * directory of the running program, then a path fixed at build time, in that order.
 * start_host_process gives the child its socket end as descriptor 3 through posix_spawn file
 * actions, and returns the parent's end with the process id and a pidfd that becomes readable once
 * the child ends. describe_exit turns a wait status into text for error messages.
 */
#include "scripting/detail/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

// Passed to posix_spawn so the host inherits the application's environment.
extern char** environ;

namespace quorvane::scripting {

namespace {

constexpr std::string_view executable_name = "quorvane-script-host";
// The descriptor the host finds its socket on.
constexpr int host_socket_fd = 3;

// An empty path is refused before access() is asked; X_OK tests execute permission.
bool runnable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

std::string system_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

ScriptError start_error(std::string_view step, int code) {
    return ScriptError::host_start(fmt::format("{}: {}", step, system_text(code)));
}

// Closes a descriptor on every path out.
class Descriptor {
public:
    // -1 means nothing is owned; release() hands the descriptor to the caller so the destructor
    // leaves it open, and reset() closes the old one first.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

}  // namespace

std::expected<std::string, ScriptError> host_executable() {
    // A variable that is set but empty falls through to the other lookups; one naming a
    // non-executable fails at once, without trying them.
    if (const char* chosen = std::getenv("QUORVANE_SCRIPT_HOST"); chosen && *chosen) {
        if (runnable(chosen)) return std::string(chosen);
        return std::unexpected(ScriptError::host_missing(fmt::format("QUORVANE_SCRIPT_HOST names `{}`, which is not an executable", chosen)));
    }
    char self[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length;
    // erasing after the last slash keeps the directory with its trailing slash.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string beside(self, static_cast<std::size_t>(length));
        beside.erase(beside.rfind('/') + 1);
        beside += executable_name;
        if (runnable(beside)) return beside;
    }
#ifdef QUORVANE_SCRIPT_HOST_BUILT
    if (std::string built = QUORVANE_SCRIPT_HOST_BUILT; runnable(built)) return built;
#endif
    return std::unexpected(ScriptError::host_missing(fmt::format("{} was not found beside the application", executable_name)));
}

std::expected<StartedHost, ScriptError> start_host_process(const std::string& executable) {
    int ends[2];
    // Both ends are close-on-exec, so the child gets its end only through the dup2 action below,
    // which leaves the copy at descriptor 3 without the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(start_error("socket", errno));
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    // The host's end must not already be descriptor 3: duplicating onto itself would keep its
    // close-on-exec flag.
    if (theirs.get() <= host_socket_fd) {
        int moved = ::fcntl(theirs.get(), F_DUPFD_CLOEXEC, host_socket_fd + 1);
        if (moved < 0) return std::unexpected(start_error("socket", errno));
        theirs.reset(moved);
    }

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(start_error("spawn", rc));
    posix_spawnattr_t attributes;
    if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(start_error("spawn", rc));
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Detached: its standard streams lead nowhere (none is the application's terminal), it is in
    // a session of its own without a controlling terminal, and it holds its socket alone.
    int rc = posix_spawn_file_actions_adddup2(&actions, theirs.get(), host_socket_fd);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, host_socket_fd + 1);
    // Descriptor 0 is opened on /dev/null and then copied onto 1 and 2.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    if (rc == 0) {
        // The empty mask unblocks every signal and the full default set resets every disposition,
        // so blocked or ignored signals of the application do not carry over.
        rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    }
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    std::string fd_text = std::to_string(host_socket_fd);
    char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>("--socket"), fd_text.data(), nullptr};
    // For a host at /x/host the child sees: /x/host --socket 3.
    if (rc == 0) rc = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return std::unexpected(start_error(executable, rc));

    // Through syscall(): the C library's header declares its wrapper without C linkage.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // errno is saved before kill and waitpid can change it; the child is killed and reaped so no
    // zombie is left behind.
    if (pidfd < 0) {
        int code = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(start_error("process", code));
    }
    // The parent's copy of the child's end is closed by its destructor here, so the child holds
    // that end alone.
    return StartedHost{pid, pidfd, ours.release()};
}

std::string describe_exit(int status) {
    // A status from SIGKILL gives "killed by signal 9" followed by the system's name for it;
    // statuses neither signalled nor exited are printed as the raw number.
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        return fmt::format("killed by signal {} ({})", signal, ::strsignal(signal));
    }
    if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
    return fmt::format("status {}", status);
}

}  // namespace quorvane::scripting
