// The seccomp filter of a ready host.
#include <seccomp.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>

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

// Calls that reach outside the process, refused outright: files (opening, and changing them by
// name), sockets, programs and processes, other processes' memory.
constexpr int refused[] = {
    SCMP_SYS(open),          SCMP_SYS(openat),          SCMP_SYS(openat2),        SCMP_SYS(creat),
    SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at), SCMP_SYS(socket),     SCMP_SYS(socketpair),
    SCMP_SYS(connect),       SCMP_SYS(bind),            SCMP_SYS(listen),         SCMP_SYS(accept),
    SCMP_SYS(accept4),       SCMP_SYS(execve),          SCMP_SYS(execveat),       SCMP_SYS(fork),
    SCMP_SYS(vfork),         SCMP_SYS(ptrace),          SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
    SCMP_SYS(io_uring_setup), SCMP_SYS(unlink),         SCMP_SYS(unlinkat),       SCMP_SYS(rename),
    SCMP_SYS(renameat),      SCMP_SYS(renameat2),       SCMP_SYS(link),           SCMP_SYS(linkat),
    SCMP_SYS(symlink),       SCMP_SYS(symlinkat),       SCMP_SYS(mkdir),          SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir),         SCMP_SYS(chmod),           SCMP_SYS(fchmodat),       SCMP_SYS(chown),
    SCMP_SYS(lchown),        SCMP_SYS(fchownat),        SCMP_SYS(truncate),       SCMP_SYS(mknod),
    SCMP_SYS(mknodat),       SCMP_SYS(mount),           SCMP_SYS(umount2),        SCMP_SYS(pidfd_open),
    SCMP_SYS(pidfd_getfd),   SCMP_SYS(tkill),
};

}  // namespace

std::expected<void, HostError> seal_process() {
    // Allow by default: the engine's own needs (memory, threads, futexes, clocks) are many and
    // change between releases; what it must not do is listed.
    Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return std::unexpected(HostError{HostErrorKind::Seal, "could not seal the script host: no filter"});
    const auto refuse = SCMP_ACT_ERRNO(EPERM);
    for (int call : refused) {
        if (int rc = seccomp_rule_add(filter.get(), refuse, call, 0); rc < 0) return std::unexpected(seal_error("rule", rc));
    }
    const auto self = static_cast<scmp_datum_t>(getpid());
    struct Conditional {
        int call;
        scmp_arg_cmp condition;
    };
    const Conditional conditional[] = {
        // Threads only: a clone without CLONE_THREAD would be a new process.
        {SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)},
        // Signals and limits for this process only.
        {SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, self)},
        {SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, self)},
        {SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_NE, 0)},
    };
    for (const auto& rule : conditional) {
        if (int rc = seccomp_rule_add(filter.get(), refuse, rule.call, 1, rule.condition); rc < 0) {
            return std::unexpected(seal_error("rule", rc));
        }
    }
    // clone3 keeps its flags behind a pointer the filter cannot read; without it, the C library
    // starts threads through clone.
    if (int rc = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0); rc < 0) {
        return std::unexpected(seal_error("rule", rc));
    }
    // Every thread of the process, those already running included.
    if (int rc = seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1); rc < 0) {
        return std::unexpected(seal_error("threads", rc));
    }
    if (int rc = seccomp_load(filter.get()); rc < 0) return std::unexpected(seal_error("load", rc));
    return {};
}

}  // namespace quorvane::script_host
