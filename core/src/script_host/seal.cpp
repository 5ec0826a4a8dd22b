// The seccomp filter of a ready host: what the host does once it runs scripts, allowed one call
// at a time; everything else refused.
#include <linux/capability.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <vector>

#include "script_host/script_host.h"

namespace quorvane::script_host {

namespace {

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

HostError seal_error(std::string_view step, int rc) {
    return HostError{HostErrorKind::Seal, fmt::format("could not seal the script host ({}): {}", step, std::strerror(-rc))};
}

enum class Verdict {
    Allow,
    // Refused with EPERM: reaching outside the process.
    Refuse,
    // Refused as if the kernel did not have the call, so that the caller takes its older way.
    Missing,
};

struct Rule {
    int call;
    Verdict verdict = Verdict::Allow;
    // All must hold for the rule to apply; several rules for one call apply when any does.
    std::vector<scmp_arg_cmp> when = {};
};

// The table of the seal: the calls the hosts made after sealing while they ran every script
// test and the runner's benchmark, traced in the checked build (first with the filter allowing
// everything) and in the optimised build, and the calls of the same kinds that the C library
// makes on paths the tests do not take (the clocks without the vDSO, abort). No ioctl at all:
// none was made, and none may reach a terminal. A call missing from it is refused, and in the
// checked build, where the tests run, it ends the host.
std::vector<Rule> sealed_rules() {
    const auto self = static_cast<scmp_datum_t>(::getpid());
    return {
        // Memory of its own: the allocators, the engine's heap, thread stacks.
        {SCMP_SYS(brk)},
        {SCMP_SYS(mmap)},
        {SCMP_SYS(munmap)},
        {SCMP_SYS(mremap)},
        {SCMP_SYS(mprotect)},
        {SCMP_SYS(madvise)},
        // Threads within the process: a clone without CLONE_THREAD would be a new process.
        // clone3 keeps its flags behind a pointer the filter cannot read; refused as missing, the
        // C library starts its threads through clone instead.
        {SCMP_SYS(clone), Verdict::Allow, {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)}},
        {SCMP_SYS(clone), Verdict::Refuse, {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)}},
        {SCMP_SYS(clone3), Verdict::Missing},
        {SCMP_SYS(set_robust_list)},
        {SCMP_SYS(rseq)},
        {SCMP_SYS(gettid)},
        {SCMP_SYS(getpid)},
        {SCMP_SYS(getppid)},
        {SCMP_SYS(sched_yield)},
        {SCMP_SYS(sched_getaffinity)},
        {SCMP_SYS(exit)},
        {SCMP_SYS(exit_group)},
        // Waiting and time: futexes, sleeps, the engine's own CPU time.
        {SCMP_SYS(futex)},
        {SCMP_SYS(nanosleep)},
        {SCMP_SYS(clock_nanosleep)},
        {SCMP_SYS(clock_gettime)},
        {SCMP_SYS(gettimeofday)},
        {SCMP_SYS(restart_syscall)},
        {SCMP_SYS(getrusage), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, RUSAGE_SELF)}},
        {SCMP_SYS(getrusage), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(RUSAGE_THREAD))}},
        // The engine's random seeds.
        {SCMP_SYS(getrandom)},
        // Its descriptors: the channel, its status file (read for its size), its standard
        // streams (/dev/null). It opens none, so these are all it can read or write.
        {SCMP_SYS(read)},
        {SCMP_SYS(pread64)},
        {SCMP_SYS(write)},
        {SCMP_SYS(writev)},
        {SCMP_SYS(recvfrom)},
        {SCMP_SYS(sendto)},
        {SCMP_SYS(poll)},
        {SCMP_SYS(close)},
        // The C library's look whether the local time zone's file changed (by name: it reveals
        // a file's size and times, not its content); fstat of its descriptors.
        {SCMP_SYS(newfstatat)},
        // Signals to itself only: the C library's abort, a thread's own signal mask and stack.
        {SCMP_SYS(rt_sigaction)},
        {SCMP_SYS(rt_sigprocmask)},
        {SCMP_SYS(rt_sigreturn)},
        {SCMP_SYS(sigaltstack)},
        {SCMP_SYS(kill), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, self)}},
        {SCMP_SYS(tgkill), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, self)}},
        {SCMP_SYS(kill), Verdict::Refuse, {SCMP_A0(SCMP_CMP_NE, self)}},
        {SCMP_SYS(tgkill), Verdict::Refuse, {SCMP_A0(SCMP_CMP_NE, self)}},
        // Limits of its own: any read; of the data segment also a new limit (its cap before each
        // script), which the kernel holds below the hard limit the host lowered before sealing
        // for good.
        {SCMP_SYS(prlimit64), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0)}},
        {SCMP_SYS(prlimit64), Verdict::Allow, {SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A1(SCMP_CMP_EQ, RLIMIT_DATA)}},
#ifdef __SANITIZE_ADDRESS__
        // The sanitizers' probe whether memory is readable: a pipe of its own, written to and
        // closed.
        {SCMP_SYS(pipe2)},
#endif
        // Reaching outside, refused with an error the engine and the C library handle: opening
        // and removing files, sockets, programs, new processes.
        {SCMP_SYS(open), Verdict::Refuse},
        {SCMP_SYS(openat), Verdict::Refuse},
        {SCMP_SYS(openat2), Verdict::Refuse},
        {SCMP_SYS(creat), Verdict::Refuse},
        {SCMP_SYS(unlink), Verdict::Refuse},
        {SCMP_SYS(unlinkat), Verdict::Refuse},
        {SCMP_SYS(socket), Verdict::Refuse},
        {SCMP_SYS(socketpair), Verdict::Refuse},
        {SCMP_SYS(connect), Verdict::Refuse},
        {SCMP_SYS(execve), Verdict::Refuse},
        {SCMP_SYS(execveat), Verdict::Refuse},
        {SCMP_SYS(fork), Verdict::Refuse},
        {SCMP_SYS(vfork), Verdict::Refuse},
    };
}

// What the filter does with a call that no rule names. In the checked build it ends the host
// (SIGSYS), so that a call the host needs and the table lacks fails the tests loudly instead of
// surfacing as an odd error somewhere inside the engine.
std::uint32_t unlisted_action() {
#ifdef QUORVANE_SEAL_ENDS_ON_UNLISTED
    return SCMP_ACT_KILL_PROCESS;
#else
    return SCMP_ACT_ERRNO(ENOSYS);
#endif
}

}  // namespace

std::expected<void, HostError> drop_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    // Through syscall(): the C library has no wrapper.
    if (::syscall(SYS_capset, &header, none) != 0) {
        return std::unexpected(HostError{HostErrorKind::Seal, fmt::format("could not give up capabilities: {}", std::strerror(errno))});
    }
    return {};
}

std::expected<void, HostError> seal_process() {
    const std::uint32_t unlisted = unlisted_action();
    Filter filter(seccomp_init(unlisted));
    if (!filter) return std::unexpected(HostError{HostErrorKind::Seal, "could not seal the script host: no filter"});
    for (const Rule& rule : sealed_rules()) {
        std::uint32_t action = SCMP_ACT_ALLOW;
        if (rule.verdict == Verdict::Refuse) action = SCMP_ACT_ERRNO(EPERM);
        if (rule.verdict == Verdict::Missing) action = SCMP_ACT_ERRNO(ENOSYS);
        // libseccomp refuses a rule that only restates the default.
        if (action == unlisted) continue;
        int rc = seccomp_rule_add_array(filter.get(), action, rule.call, static_cast<unsigned>(rule.when.size()),
                                        rule.when.data());
        if (rc < 0) return std::unexpected(seal_error("rule", rc));
    }
    // Every thread of the process, those already running included.
    if (int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1); rc < 0) {
        return std::unexpected(seal_error("threads", rc));
    }
    if (int rc = seccomp_load(filter.get()); rc < 0) return std::unexpected(seal_error("load", rc));
    return {};
}

}  // namespace quorvane::script_host
