// What a sealed host can still do, tried in a child process of the test (a seal cannot be
// undone, and the test process must keep its own rights).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/keyctl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "script_host/detail/data_segment.h"
#include "script_host/script_host.h"

namespace quorvane::script_host {
namespace {

// Runs `body` in a child process and answers what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
    // The report travels over a pipe. The parent closes its copy of the write end right after the
    // fork, so its read loop reaches end of file once the child exits and the child's write end
    // closes with it.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        // The child's whole answer is body's string, sent in one write. Ending with _exit keeps
        // the child from returning into the test run it was forked from, and it skips atexit
        // handlers.
        std::string report = body();
        (void)!::write(pipe_ends[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A bad exit is appended to the report rather than replacing it. An expectation on the report
    // then fails and still shows how far the child got.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child ended abnormally]";
    return report;
}

// errno is read here, just after the tested call, so the label describes that call's failure.
// EPERM reads as refused, and any other errno is shown by its number so that an unexpected failure
// cannot pass as a refusal.
std::string outcome(bool succeeded) { return succeeded ? "allowed" : (errno == EPERM ? "refused" : "failed: " + std::to_string(errno)); }

TEST(Seal, RefusesFilesSocketsProgramsAndProcesses) {
    std::string report = in_child([] {
        int ends[2];
        // The socket pair is made before sealing, since the seal refuses new sockets, as the
        // socket line expects. One end stands for the host's own channel, which must keep working.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return std::string("no socket pair");
        if (auto sealed = seal_process(); !sealed) return sealed.error().message;
        std::string out;
        auto line = [&](std::string_view what, bool succeeded) { out += std::string(what) + ": " + outcome(succeeded) + "\n"; };
        // Each line records one verdict in a fixed order, so the whole report compares against a
        // single expected string.
        line("open", ::open("/etc/hostname", O_RDONLY) >= 0);
        line("create", ::open("/tmp/quorvane-seal-test", O_WRONLY | O_CREAT, 0600) >= 0);
        line("socket", ::socket(AF_INET, SOCK_STREAM, 0) >= 0);
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        // If exec were allowed, the child would become /bin/true and exit 0 without writing
        // anything, leaving an empty report instead of the expected lines.
        line("exec", ::execv("/bin/true", argv) == 0);
        // A grandchild that gets forked exits at once, so a fork that slips through leaves nothing
        // running; only fork's return value is judged.
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        line("fork", child >= 0);
        // The file does not exist, so an unlink the seal let through would fail with ENOENT and
        // show as failed. Refused means the seal answered first.
        line("unlink", ::unlink("/tmp/quorvane-no-such-file") == 0);
        // Signal 0 sends nothing and only checks permission. The parent is the test process, which
        // the child could otherwise signal as the same user.
        line("kill parent", ::kill(::getppid(), 0) == 0);
        // What a host needs goes on: its socket, threads, its own memory.
        line("socket write", ::write(ends[0], "x", 1) == 1);
        pthread_t thread;
        bool started = ::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0;
        if (started) ::pthread_join(thread, nullptr);
        line("thread", started);
        // 16 << 20 is 16 MiB. The block is freed at once because only whether it could be had is
        // recorded.
        void* block = std::malloc(16 << 20);
        line("memory", block != nullptr);
        std::free(block);
        return out;
    });
    EXPECT_EQ(report,
              "open: refused\n"
              "create: refused\n"
              "socket: refused\n"
              "exec: refused\n"
              "fork: refused\n"
              "unlink: refused\n"
              "kill parent: refused\n"
              "socket write: allowed\n"
              "thread: allowed\n"
              "memory: allowed\n");
}

TEST(DataSegment, TheCapRefusesEvenOneLargeAllocation) {
    std::string report = in_child([] {
        // The current size is read first, so a process whose size cannot be read, or reads as 0,
        // reports that instead of meaningless cap results.
        auto segment = DataSegment::open();
        if (!segment) return segment.error().message;
        auto before = segment->size();
        if (!before || *before == 0) return std::string("no size");
        // Private writable mappings are what the cap counts (and what allocators get memory as).
        auto map = [](std::size_t bytes) {
            // Each probe unmaps at once, so an earlier mapping never counts against a later one.
            void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) return std::string("refused");
            ::munmap(block, bytes);
            return std::string("allowed");
        };
        // 32 << 20 is 32 MiB. An 8 MiB mapping fits under it, while a single 256 MiB mapping is
        // refused outright.
        if (auto capped = segment->cap(32 << 20); !capped) return capped.error().message;
        std::string out = "8 MiB: " + map(8 << 20) + "\n";
        out += "256 MiB: " + map(std::size_t{256} << 20) + "\n";
        // A cap of 0 lifts the cap, and the same 256 MiB mapping then goes through.
        if (auto lifted = segment->cap(0); !lifted) return lifted.error().message;
        out += "256 MiB after lifting: " + map(std::size_t{256} << 20) + "\n";
        return out;
    });
    EXPECT_EQ(report, "8 MiB: allowed\n256 MiB: refused\n256 MiB after lifting: allowed\n");
}

// What one call gets in a sealed child: "allowed", "refused" (EPERM or ENOSYS, or the child
// ended by the seal, as the check build does with a call it does not list), or another errno.
std::string after_seal(const std::function<long()>& call) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        // The report stays could not seal if sealing fails, so a failed seal never passes as a
        // refusal.
        const char* report = "could not seal";
        if (seal_process()) {
            // errno is cleared so that a value left over from sealing cannot decide the verdict on
            // call's result.
            errno = 0;
            long rc = call();
            // Any non-negative return counts as allowed, since shmget returns an id and kill or
            // ptrace return 0. Only EPERM and ENOSYS count as refused; any other failure is other.
            report = rc >= 0 ? "allowed" : errno == EPERM || errno == ENOSYS ? "refused" : "other";
        }
        (void)!::write(pipe_ends[1], report, std::strlen(report));
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string report;
    char buffer[64];
    ssize_t got;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed with SIGSYS wrote nothing, so its verdict comes from the wait status. This
    // check must come before the abnormal-exit check, which would otherwise mark it.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return "refused";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child ended abnormally]";
    return report;
}

// A file of the test's own, removed at the end.
struct OwnFile {
    std::string path;
    OwnFile() {
        // mkstemp replaces the six X's with a unique suffix and creates the file. Its descriptor
        // is closed because only the path is used.
        char name[] = "/tmp/quorvane-seal-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path = name;
        ::chmod(path.c_str(), 0600);
    }
    ~OwnFile() { ::unlink(path.c_str()); }
    mode_t mode() const {
        struct stat info{};
        ::stat(path.c_str(), &info);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file type, so a regular file with mode 0100600 reads as 0600. If stat fails, the zeroed
        // info gives 0.
        return info.st_mode & 07777;
    }
};

// A terminal: the pseudo-terminal's other end, where typed input would arrive.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal() {
        // posix_openpt, grantpt and unlockpt must succeed in that order before the slave named by
        // ptsname can be opened. On any failure slave stays -1, which the test asserts against.
        // O_NOCTTY keeps either end from becoming the test's controlling terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        if (const char* name = ::ptsname(master)) slave = ::open(name, O_RDWR | O_NOCTTY);
    }
    ~Terminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
};

// What a host whose engine is broken (its code running inside the host) would try, each refused
// by the seal and not by the kernel: the test runs as any user, root included.
TEST(Seal, RefusesWhatABrokenHostWouldTry) {
    OwnFile file;
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    // The pid is read before after_seal forks, so inside each sealed child it names the test
    // process, which is the child's parent.
    const pid_t application = ::getpid();
    const char* path = file.path.c_str();
    struct Case {
        std::string_view name;
        std::function<long()> call;
    };
    // Each case runs in a fresh sealed child, so a call that got through, or that killed its
    // child, cannot affect the next case. kill with pid 0 targets the caller's process group,
    // which a forked child shares with the test process.
    const Case cases[] = {
        {"type into a terminal", [&] { char c = 'x'; return long{::ioctl(terminal.slave, TIOCSTI, &c)}; }},
        {"a terminal's console requests", [&] { char sub = 0; return long{::ioctl(terminal.slave, TIOCLINUX, &sub)}; }},
        {"queue a signal to the application",
         [&] {
             siginfo_t info{};
             info.si_code = SI_QUEUE;
             return ::syscall(SYS_rt_sigqueueinfo, application, 0, &info);
         }},
        {"queue a signal to one of its threads",
         [&] {
             siginfo_t info{};
             info.si_code = SI_QUEUE;
             // The main thread's id equals the process id, so application names both the process
             // and its first thread.
             return ::syscall(SYS_rt_tgsigqueueinfo, application, application, 0, &info);
         }},
        {"signal the application", [&] { return long{::kill(application, 0)}; }},
        {"signal the application's process group", [&] { return long{::kill(0, 0)}; }},
        {"change a file's mode (fchmodat2)", [&] { return ::syscall(452, AT_FDCWD, path, 0666, 0); }},
        {"change a file's mode", [&] { return long{::fchmodat(AT_FDCWD, path, 0666, 0)}; }},
        {"set an extended attribute", [&] { return long{::setxattr(path, "user.quorvane", "x", 1, 0)}; }},
        {"change a file's times", [&] { return long{::utimensat(AT_FDCWD, path, nullptr, 0)}; }},
        {"lower the application's priority", [&] { return long{::setpriority(PRIO_PROCESS, static_cast<id_t>(application), 19)}; }},
        {"pin the application to one processor",
         [&] {
             cpu_set_t one;
             CPU_ZERO(&one);
             CPU_SET(0, &one);
             // The target is the application's pid, which from the child is another process.
             return long{::sched_setaffinity(application, sizeof one, &one)};
         }},
        {"make shared memory", [] { return long{::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600)}; }},
        {"read the session's keys", [] { return ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0); }},
        {"trace the application", [&] { return ::ptrace(PTRACE_ATTACH, application, nullptr, nullptr); }},
        {"raise a limit", [] {
             rlimit files{};
             ::getrlimit(RLIMIT_NOFILE, &files);
             // The limit is set back to its own current values, so nothing is actually raised. The
             // seal is expected to refuse setrlimit whatever the values are.
             return long{::setrlimit(RLIMIT_NOFILE, &files)};
         }},
        {"raise a limit (setrlimit)", [] {
             rlimit files{};
             ::getrlimit(RLIMIT_NOFILE, &files);
             // The same request goes through the raw setrlimit system call, so both the libc
             // wrapper and the direct call are covered.
             return ::syscall(SYS_setrlimit, RLIMIT_NOFILE, &files);
         }},
        {"another process's limits", [&] { rlimit files{}; return long{::prlimit(application, RLIMIT_NOFILE, nullptr, &files)}; }},
    };
    for (const auto& c : cases) EXPECT_EQ(after_seal(c.call), "refused") << c.name;
    // After every case the file still has mode 0600 and carries no attribute, so the mode and
    // attribute calls took no effect, even where a verdict came from a killed child.
    EXPECT_EQ(file.mode(), 0600u);
    char value[8];
    EXPECT_LT(::getxattr(path, "user.quorvane", value, sizeof value), 0);
}

TEST(Seal, AllowsSignalsAndLimitsOfItsOwn) {
    struct Case {
        std::string_view name;
        std::function<long()> call;
    };
    // Signal 0 to the caller's own pid, or through tgkill to its own pid and tid, only checks that
    // it may be signalled.
    const Case cases[] = {
        {"signal itself", [] { return long{::kill(::getpid(), 0)}; }},
        {"signal its own thread", [] { return ::syscall(SYS_tgkill, ::getpid(), ::gettid(), 0); }},
        {"read a limit", [] { rlimit files{}; return long{::getrlimit(RLIMIT_NOFILE, &files)}; }},
        {"lower its data limit", [] {
             rlimit data{};
             ::getrlimit(RLIMIT_DATA, &data);
             // Only the soft limit is lowered. With no hard limit it becomes 1 << 40 bytes (1
             // TiB); otherwise it becomes half the hard limit, so an 8 GiB hard limit gives 4 GiB.
             data.rlim_cur = data.rlim_max == RLIM_INFINITY ? rlim_t{1} << 40 : data.rlim_max / 2;
             return long{::setrlimit(RLIMIT_DATA, &data)};
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(after_seal(c.call), "allowed") << c.name;
}

// The host bounds its data segment before sealing; after, its caps move under that bound and
// nothing lifts it.
TEST(DataSegment, TheBoundHoldsAfterTheSeal) {
    std::string report = in_child([] {
        // Capabilities are dropped first, so the later attempt to raise the bound is judged
        // without privilege, even when the test runs as root.
        if (auto dropped = drop_capabilities(); !dropped) return dropped.error().message;
        auto segment = DataSegment::open();
        if (!segment) return segment.error().message;
        // 64 << 20 is a 64 MiB bound, set before sealing; every cap below has to stay under it.
        if (auto bounded = segment->bound(64 << 20); !bounded) return bounded.error().message;
        if (auto sealed = seal_process(); !sealed) return sealed.error().message;
        auto map = [](std::size_t bytes) {
            void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) return std::string("refused");
            ::munmap(block, bytes);
            return std::string("allowed");
        };
        std::string out;
        // A 16 MiB cap refuses a 32 MiB mapping. Lifting the cap with 0 lets that mapping through,
        // since 32 MiB is still under the 64 MiB bound, while 256 MiB stays refused.
        if (auto capped = segment->cap(16 << 20); !capped) return capped.error().message;
        out += "32 MiB under a 16 MiB cap: " + map(32 << 20) + "\n";
        if (auto lifted = segment->cap(0); !lifted) return lifted.error().message;
        out += "32 MiB, cap lifted: " + map(32 << 20) + "\n";
        out += "256 MiB past the bound: " + map(std::size_t{256} << 20) + "\n";
        // Asking for no limit at all, soft and hard, is refused, so nothing done after the seal
        // widens the bound.
        rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
        out += std::string("raising the bound: ") + (::setrlimit(RLIMIT_DATA, &raised) == 0 ? "allowed" : "refused") + "\n";
        return out;
    });
    EXPECT_EQ(report,
              "32 MiB under a 16 MiB cap: refused\n"
              "32 MiB, cap lifted: allowed\n"
              "256 MiB past the bound: refused\n"
              "raising the bound: refused\n");
}

}  // namespace
}  // namespace quorvane::script_host
