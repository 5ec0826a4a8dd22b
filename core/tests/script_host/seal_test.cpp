// What a sealed host can still do, tried in a child process of the test (a seal cannot be
// undone, and the test process must keep its own rights).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "script_host/detail/data_segment.h"
#include "script_host/script_host.h"

namespace quorvane::script_host {
namespace {

// Runs `body` in a child process and answers what it wrote to its pipe.
std::string in_child(const std::function<std::string()>& body) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_ends[0]);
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += " [child ended abnormally]";
    return report;
}

std::string outcome(bool succeeded) { return succeeded ? "allowed" : (errno == EPERM ? "refused" : "failed: " + std::to_string(errno)); }

TEST(Seal, RefusesFilesSocketsProgramsAndProcesses) {
    std::string report = in_child([] {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return std::string("no socket pair");
        if (auto sealed = seal_process(); !sealed) return sealed.error().message;
        std::string out;
        auto line = [&](std::string_view what, bool succeeded) { out += std::string(what) + ": " + outcome(succeeded) + "\n"; };
        line("open", ::open("/etc/hostname", O_RDONLY) >= 0);
        line("create", ::open("/tmp/quorvane-seal-test", O_WRONLY | O_CREAT, 0600) >= 0);
        line("socket", ::socket(AF_INET, SOCK_STREAM, 0) >= 0);
        char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
        line("exec", ::execv("/bin/true", argv) == 0);
        pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        line("fork", child >= 0);
        line("unlink", ::unlink("/tmp/quorvane-no-such-file") == 0);
        line("kill parent", ::kill(::getppid(), 0) == 0);
        // What a host needs goes on: its socket, threads, its own memory.
        line("socket write", ::write(ends[0], "x", 1) == 1);
        pthread_t thread;
        bool started = ::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0;
        if (started) ::pthread_join(thread, nullptr);
        line("thread", started);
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
        auto segment = DataSegment::open();
        if (!segment) return segment.error().message;
        auto before = segment->size();
        if (!before || *before == 0) return std::string("no size");
        // Private writable mappings are what the cap counts (and what allocators get memory as).
        auto map = [](std::size_t bytes) {
            void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED) return std::string("refused");
            ::munmap(block, bytes);
            return std::string("allowed");
        };
        if (auto capped = segment->cap(32 << 20); !capped) return capped.error().message;
        std::string out = "8 MiB: " + map(8 << 20) + "\n";
        out += "256 MiB: " + map(std::size_t{256} << 20) + "\n";
        if (auto lifted = segment->cap(0); !lifted) return lifted.error().message;
        out += "256 MiB after lifting: " + map(std::size_t{256} << 20) + "\n";
        return out;
    });
    EXPECT_EQ(report, "8 MiB: allowed\n256 MiB: refused\n256 MiB after lifting: allowed\n");
}

}  // namespace
}  // namespace quorvane::script_host
