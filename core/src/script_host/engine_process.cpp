// The engine's process-wide state: its one-time start and the thread that runs its background
// work (sweeping, freeing, compressing sources).
#include <jsapi.h>
#include <js/HelperThreadAPI.h>
#include <js/Initialization.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstddef>
#include <mutex>
#include <optional>
#include <pthread.h>

#include "script_host/detail/engine.h"

namespace quorvane::script_host::engine {

namespace {

constexpr std::size_t helper_stack_bytes = 2 * 1024 * 1024;

// One thread for the engine's background tasks instead of one per core: a host runs one
// script at a time, and every thread it starts costs memory and wake-ups.
class HelperThread {
public:
    static HelperThread& get() {
        static auto* thread = new HelperThread;
        return *thread;
    }

    static void dispatch(JS::DispatchReason) {
        HelperThread& self = get();
        std::lock_guard lock(self.mutex_);
        ++self.pending_;
        self.arrived_.notify_one();
    }

    bool start() {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        bool ok = pthread_attr_setstacksize(&attributes, helper_stack_bytes) == 0 &&
                  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
        pthread_t thread;
        ok = ok && pthread_create(
                       &thread, &attributes,
                       [](void*) -> void* {
                           get().loop();
                           return nullptr;
                       },
                       nullptr) == 0;
        pthread_attr_destroy(&attributes);
        // Named from here, before the host seals itself: a thread naming itself does so with
        // prctl, which the seal does not allow, and on a busy machine the new thread may first
        // run after the seal.
        if (ok) pthread_setname_np(thread, "qrv-js-helper");
        return ok;
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            arrived_.wait(lock, [&] { return pending_ > 0; });
            --pending_;
            lock.unlock();
            JS::RunHelperThreadTask();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::size_t pending_ = 0;
};

struct StartState {
    std::once_flag once;
    std::optional<EngineError> error;
    std::atomic<int> live_runtimes{0};
};

StartState& start_state() {
    // Never destroyed: read at exit.
    static auto* state = new StartState;
    return *state;
}

// A process that ends through exit() (the tests; the host itself leaves with _exit) shuts the
// engine down first, which its static destructors need; with a runtime still alive that would
// crash instead, so it is then left as it is.
void shut_down_at_exit() {
    if (start_state().live_runtimes == 0) JS_ShutDown();
}

}  // namespace

void count_runtime(int change) { start_state().live_runtimes += change; }

std::expected<void, EngineError> start() {
    StartState* state = &start_state();
    std::call_once(state->once, [&] {
        if (!HelperThread::get().start()) {
            state->error = EngineError{EngineErrorKind::Start, "the engine's helper thread could not be started"};
            return;
        }
        // No JIT: scripts are short, and this also leaves WebAssembly out.
        JS::DisableJitBackend();
        if (!JS_Init()) {
            state->error = EngineError{EngineErrorKind::Start, "the script engine could not be initialised"};
            return;
        }
        // After the engine's start and before its first runtime, which would start its own threads.
        JS::SetHelperThreadTaskCallback(&HelperThread::dispatch, 1, helper_stack_bytes);
        std::atexit(shut_down_at_exit);
    });
    if (state->error) return std::unexpected(*state->error);
    return {};
}

}  // namespace quorvane::script_host::engine
