// The host process's loop: set up, seal, then one job after another, each in a context
// prepared while the application was busy elsewhere.
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fmt/format.h>

#include "script_host/detail/data_segment.h"
#include "script_host/detail/sandbox.h"
#include "script_host/script_host.h"

namespace quorvane::script_host {

namespace {

namespace protocol = script_protocol;

// Scripts run on a thread of this stack size; the engine's stack quota leaves the last MiB.
constexpr std::size_t script_stack_bytes = 8 * 1024 * 1024;
// Contexts that are gone are collected after this many scripts (between scripts, off the
// caller's path). Often, because a collection's cost grows with the zones it frees while what
// it frees is reused at once by the next global: collected rarely, the next globals get fresh
// memory, whose first touch costs far more here (measured: 35 page faults per prepared global
// with a collection every 16 scripts, 3 with one every 2, and less CPU in all).
constexpr unsigned scripts_per_collection = 2;
// A script is stopped once it holds all but this part of its memory limit (1/8: 8 of 64 MiB).
constexpr std::size_t stop_before_cap = 8;
// How far the data segment may ever grow past its size when the host seals itself: room for
// the scripts' limits (64 MiB each in a run) many times over, and for the host's own growth
// between scripts. A job with a larger limit is held to it. Fixed before the seal, and the seal
// leaves only this process's data limit settable: a broken host cannot raise it.
constexpr std::size_t most_growth_after_seal = std::size_t{512} << 20;

// Touches what the engine would otherwise read from files on first use (the local time zone,
// the locale data), so that it is in memory before the host seals itself.
constexpr std::string_view settle_source = R"((() => {
    const d = new Date(0);
    [d.toString(), d.toLocaleString(), d.toLocaleDateString(), d.toLocaleTimeString(), d.getTimezoneOffset(),
     new Intl.DateTimeFormat().resolvedOptions().timeZone, (1234.5).toLocaleString(), "a".localeCompare("b"),
     new Intl.NumberFormat().format(1), new Intl.Collator().compare("a", "b"), "ß".toUpperCase(),
     "İ".toLowerCase(), "e\u0301".normalize("NFC")].join();
})())";

void settle_process_state(engine::Runtime& runtime) {
    ::tzset();
    auto context = runtime.new_context();
    if (!context) return;
    // Only what gets loaded matters, not the outcome.
    (void)(*context)->evaluate(settle_source, "settle.js");
    (*context)->discard_jobs();
}

// Sent the moment the engine runs out of memory, from a frame built ahead: nothing may be
// allocated then.
struct OutOfMemoryNotice {
    Channel* channel = nullptr;
    std::string frame = protocol::encode(protocol::FromHost{protocol::OutOfMemory{}});
    bool sent = false;

    static void send(void* data) {
        auto* notice = static_cast<OutOfMemoryNotice*>(data);
        if (notice->sent) return;
        notice->sent = true;
        notice->channel->send_framed(notice->frame.data(), notice->frame.size());
    }
};

int host_main(int fd) {
    Channel channel(fd);
    auto fail = [&](std::string message) {
        channel.send(protocol::StartFailed{std::move(message)});
        channel.flush();
        return 1;
    };
    auto runtime = engine::Runtime::create();
    if (!runtime) return fail(fmt::format("could not create the script runtime: {}", runtime.error().message));
    CompiledSources sources = compile_sources(**runtime);
    auto segment = DataSegment::open();
    if (!segment) return fail(segment.error().message);
    settle_process_state(**runtime);
    // The next context is prepared for the kind of script the last job ran: the application
    // gives a job to a host prepared for its kind where it can, so that in a run each host soon
    // serves one kind.
    ContextKind kind = ContextKind::Test;
    Prepared prepared = prepare(**runtime, sources, channel, kind);
    (*runtime)->collect_garbage();
    if (auto bounded = segment->bound(most_growth_after_seal); !bounded) return fail(bounded.error().message);
    if (auto sealed = seal_process(); !sealed) return fail(sealed.error().message);

    OutOfMemoryNotice notice;
    notice.channel = &channel;
    (*runtime)->on_out_of_memory(&OutOfMemoryNotice::send, &notice);
    (*runtime)->probe_memory(&DataSegment::probe, &*segment);
    channel.send(protocol::Ready{std::string(phase_of(kind))});
    channel.flush();

    CompiledScripts scripts;
    unsigned since_collection = 0;
    for (;;) {
        auto message = channel.receive(std::nullopt);
        if (!message) return 0;  // the application closed its end
        auto* job = std::get_if<protocol::RunJob>(&*message);
        if (!job) continue;  // a late answer to a send of a script that has ended
        // The kernel holds the script to its memory limit from here on; the script is stopped
        // a little before, while it grows step by step, so that its end is the host's choice
        // and not an allocation refused somewhere inside the engine.
        auto limit = static_cast<std::size_t>(job->memory_limit_bytes);
        auto base = segment->cap(limit);
        if (!base) {
            protocol::Done done;
            done.error = base.error().message;
            channel.send(done);
            channel.flush();
            return 1;
        }
        std::optional<std::size_t> ceiling;
        if (limit > 0) ceiling = *base + limit - limit / stop_before_cap;
        notice.sent = false;
        kind = job->phase == phase_of(ContextKind::PreRequest) ? ContextKind::PreRequest : ContextKind::Test;
        protocol::Done done = run(**runtime, prepared, std::move(*job), ceiling, scripts);
        bool engine_out_of_memory = (*runtime)->ran_out_of_memory();
        channel.send(done);
        channel.flush();
        // The application's thread that takes the answer was likely woken on this processor:
        // it goes first, before the next context's preparation.
        ::sched_yield();
        if (engine_out_of_memory || channel.broken()) return 0;  // the engine's state is not trusted after that
        prepared = Prepared{};
        (void)segment->cap(0);
        if (++since_collection >= scripts_per_collection) {
            since_collection = 0;
            (*runtime)->collect_garbage();
        }
        prepared = prepare(**runtime, sources, channel, kind);
        channel.send(protocol::Ready{std::string(phase_of(kind))});  // goes out as the wait for the next job begins
    }
}

}  // namespace

int run_host(int fd) {
    // The host ends with the application, also when the application dies without closing.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!drop_capabilities()) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    struct Start {
        int fd;
        int status = 1;
    } start{fd};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return 1;
    pthread_attr_setstacksize(&attributes, script_stack_bytes);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* raw) -> void* {
            pthread_setname_np(pthread_self(), "qrv-script");
            auto* start = static_cast<Start*>(raw);
            try {
                start->status = host_main(start->fd);
            } catch (const std::exception&) {
                start->status = 1;
            }
            return nullptr;
        },
        &start);
    pthread_attr_destroy(&attributes);
    if (rc != 0) return 1;
    pthread_join(thread, nullptr);
    return start.status;
}

}  // namespace quorvane::script_host
