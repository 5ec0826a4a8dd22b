#include "scripting/detail/host_pool.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <deque>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "script_protocol/protocol.h"
#include "scripting/detail/bridge.h"
#include "scripting/detail/host_process.h"
#include "support/byte_size.h"

namespace quorvane::scripting {

namespace {

namespace asio = boost::asio;
namespace protocol = script_protocol;
using Clock = std::chrono::steady_clock;

// At most this many hosts, and no more than there are cores: a run is sequential, but each host
// prepares its next global while the others run scripts.
constexpr std::size_t max_hosts = 4;
// A host with nothing to do for this long ends, so that an idle application does not stay large.
constexpr auto idle_lifetime = std::chrono::minutes(1);
// A host ends a script by itself one second past the deadline at the latest; one that has not
// answered a second after that is stuck, and is killed.
constexpr auto stuck_after_deadline = std::chrono::milliseconds(2000);
// What a host may send on a script's behalf beyond the script's memory limit before the
// application stops listening: its own count stops the script at the limit.
constexpr std::size_t recorded_slack = 1024 * 1024;
// What one message from a host may hold beyond its script's memory limit: the host builds each
// message within that limit, so a longer one comes from a broken host, which is dropped before
// the message is kept. Between jobs a host says only short things.
constexpr std::size_t frame_margin = 4 * 1024 * 1024;
// Longest time limit taken as given; anything longer is as good as none.
constexpr std::uint64_t longest_time_limit_ms = std::uint64_t{1} << 40;
constexpr std::size_t read_chunk = 64 * 1024;
// Sends of one script in flight at once, as browsers allow per host; the script's further sends
// wait in turn, their requests counted against its memory limit while they wait.
constexpr unsigned sends_in_flight_per_script = 6;
// A job whose host ended before saying anything about it (a host that died while idle, before
// the job reached it) goes to another host once; a job that ends a second host that way is the
// cause, and fails.
constexpr unsigned max_lost_hosts = 2;

std::string out_of_memory_text(std::size_t limit) {
    if (limit == 0) return "Script ran out of memory";
    return fmt::format("Script ran out of memory (limit {})", support::byte_size_text(limit));
}

std::size_t frame_limit(std::size_t memory_limit_bytes) {
    if (memory_limit_bytes == 0 || memory_limit_bytes > protocol::max_frame_bytes - frame_margin) {
        return protocol::max_frame_bytes;
    }
    return memory_limit_bytes + frame_margin;
}

std::size_t pool_size() {
    unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, max_hosts);
}

// A script's send waiting for one of its sends in flight to end.
struct WaitingSend {
    std::uint64_t id = 0;
    http::PreparedRequest request;
    std::size_t bytes = 0;
};

// A job in a host.
struct Running {
    ScriptJob job;
    Reply reply;
    std::uint64_t number = 0;
    // What its sends may take of the executor; closed when the job ends.
    std::shared_ptr<http::ScriptAllowance> allowance;
    unsigned sends_in_flight = 0;
    std::deque<WaitingSend> sends_waiting;
    std::size_t waiting_bytes = 0;
    std::vector<ConsoleLine> console;
    std::vector<TestResult> tests;
    variables::Scopes scopes;
    std::size_t recorded_bytes = 0;
    // The host said the engine ran out of memory.
    bool out_of_memory = false;
    // The host said anything at all about the job.
    bool heard = false;
    // Hosts that ended before they said anything about the job.
    unsigned lost_hosts = 0;
};

enum class HostState {
    // Started, not ready yet.
    Starting,
    // Between jobs: after a job it prepares a fresh global first, and says when it is ready.
    Idle,
    Busy,
    // Killed, ended or leaving; waiting for its end to be seen.
    Gone,
};

// A frame for a host; an answer to a script's send keeps its size counted in the script's
// allowance until it is written.
struct Outgoing {
    std::string frame;
    std::shared_ptr<http::ScriptAllowance> held_by;
};

struct Host {
    Host(asio::io_context& io, StartedHost started)
        : pid(started.pid),
          socket(io, asio::local::stream_protocol(), started.socket),
          exit_watch(io, started.pidfd),
          watchdog(io),
          idle_timer(io) {}

    pid_t pid;
    asio::local::stream_protocol::socket socket;
    // Readable once the process has ended.
    asio::posix::stream_descriptor exit_watch;
    asio::steady_timer watchdog;
    asio::steady_timer idle_timer;
    protocol::FrameReader reader{frame_margin};
    std::deque<Outgoing> outgoing;
    bool writing = false;
    HostState state = HostState::Starting;
    // Idle and its next global prepared: a job given to it starts at once.
    bool prepared = false;
    // The phase its global suits best (it runs a job of either).
    std::string prepared_for;
    Clock::time_point idle_since;
    std::optional<Running> running;
    bool closed = false;
    // It said it was ready once.
    bool was_ready = false;
    // Killed, or it broke the protocol: nothing more it says is taken.
    bool untrusted = false;
    std::optional<int> exit_status;
    std::optional<std::string> start_failure;
};

using HostPtr = std::shared_ptr<Host>;

// The pool and the thread it runs on. Process-wide: created when the first script runs and
// never destroyed, so that no timer, socket or handler of it can outlive its io_context. At
// exit the hosts are killed and the thread is joined. Its handlers run on its thread; a job is
// submitted on the caller's, under the same lock.
class Pool {
public:
    static Pool& get() {
        static Pool* pool = [] {
            auto* created = new Pool;
            std::atexit([] { get().shut_down(); });
            return created;
        }();
        return *pool;
    }

    // On the caller's thread: a job that finds a host ready is written to it at once, without
    // waking the pool's thread on the way.
    void submit(ScriptJob job, Reply reply) {
        std::lock_guard lock(mutex_);
        if (closed_) {
            reply(failed(ScriptError::host_start("the application is closing").message));
            return;
        }
        queue_.push_back({std::move(job), std::move(reply)});
        dispatch();
    }

    void warm() {
        asio::post(io_, [this] {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            fill();
        });
    }

private:
    struct Queued {
        ScriptJob job;
        Reply reply;
        unsigned lost_hosts = 0;
    };

    Pool() : work_(asio::make_work_guard(io_)), capacity_(pool_size()) {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "qrv-script-pool");
            io_.run();
        });
    }

    static ScriptDone failed(std::string message) { return ScriptDone{ScriptOutcome::failed(std::move(message)), {}, {}}; }

    std::size_t live_hosts() const {
        return static_cast<std::size_t>(
            std::count_if(hosts_.begin(), hosts_.end(), [](const HostPtr& h) { return h->state != HostState::Gone; }));
    }

    // Keeps the pool at its size while scripts run. Hosts are started on the pool's thread only:
    // a host ends with the thread that started it, and a caller's thread may end first.
    void fill() {
        if (live_hosts() >= capacity_) return;
        if (std::this_thread::get_id() != thread_.get_id()) {
            asio::post(io_, [this] {
                std::lock_guard lock(mutex_);
                if (closed_) return;
                fill();
                dispatch();
            });
            return;
        }
        while (live_hosts() < capacity_) {
            if (!spawn()) return;
        }
    }

    bool spawn() {
        auto executable = host_executable();
        std::expected<StartedHost, ScriptError> started = std::unexpected(ScriptError{});
        if (executable) started = start_host_process(*executable);
        else started = std::unexpected(std::move(executable.error()));
        if (!started) {
            last_start_failure_ = started.error().message;
            // Without a host nothing waiting can run.
            if (live_hosts() == 0) fail_queue(last_start_failure_);
            return false;
        }
        auto host = std::make_shared<Host>(io_, *started);
        hosts_.push_back(host);
        read(host);
        watch_exit(host);
        return true;
    }

    void fail_queue(const std::string& message) {
        auto queue = std::move(queue_);
        queue_.clear();
        for (auto& queued : queue) queued.reply(failed(message));
    }

    // False once the host's process has ended, even when the pool has not heard of it yet.
    static bool alive(const HostPtr& host) {
        if (host->exit_status) return false;
        pollfd ended{host->exit_watch.native_handle(), POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0;
    }

    // Gives waiting jobs to hosts that have prepared their next global: one prepared for the job's
    // phase if there is one, the one that finished a job last first (its processor is awake and
    // its memory still in that processor's caches). A job waits for the first host to be ready
    // rather than queue behind one host's preparation while another may be ready sooner.
    void dispatch() {
        if (!queue_.empty()) fill();
        while (!queue_.empty()) {
            const std::string_view phase = phase_text(queue_.front().job.phase);
            HostPtr chosen;
            auto better = [&](const HostPtr& host) {
                bool suits = host->prepared_for == phase;
                bool chosen_suits = chosen->prepared_for == phase;
                if (suits != chosen_suits) return suits;
                return host->idle_since > chosen->idle_since;
            };
            for (const auto& host : hosts_) {
                if (host->state != HostState::Idle || !host->prepared || !alive(host)) continue;
                if (!chosen || better(host)) chosen = host;
            }
            if (!chosen) return;
            Queued queued = std::move(queue_.front());
            queue_.pop_front();
            assign(chosen, std::move(queued));
        }
    }

    void assign(const HostPtr& host, Queued queued) {
        ScriptJob& job = queued.job;
        auto limit_ms = std::min(job.limits.time_limit_ms, longest_time_limit_ms);
        auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        protocol::RunJob message;
        message.script = job.script;
        message.phase = std::string(phase_text(job.phase));
        message.request_json = request_to_json(job.request);
        if (job.response) message.response_json = response_to_json(*job.response);
        message.scopes = job.scopes;
        message.deadline_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        message.time_limit_ms = job.limits.time_limit_ms;
        message.memory_limit_bytes = job.limits.memory_limit_bytes;

        variables::Scopes scopes = job.scopes;
        std::size_t memory_limit = queued.job.limits.memory_limit_bytes;
        host->running.emplace(Running{.job = std::move(queued.job),
                                      .reply = std::move(queued.reply),
                                      .number = ++jobs_started_,
                                      .allowance = std::make_shared<http::ScriptAllowance>(memory_limit),
                                      .scopes = std::move(scopes),
                                      .lost_hosts = queued.lost_hosts});
        host->state = HostState::Busy;
        host->prepared = false;
        host->reader.limit(frame_limit(job.limits.memory_limit_bytes));
        host->idle_timer.cancel();
        send(host, protocol::encode(protocol::ToHost{std::move(message)}));

        std::uint64_t number = host->running->number;
        host->watchdog.expires_at(deadline + stuck_after_deadline);
        host->watchdog.async_wait([this, host, number](boost::system::error_code error) {
            std::lock_guard lock(mutex_);
            if (error || !host->running || host->running->number != number) return;
            kill(host);
            ScriptOutcome outcome;
            outcome.timed_out = true;
            outcome.error = timed_out_text(host->running->job.limits.time_limit_ms);
            finish(host, std::move(outcome));
        });
    }

    // Ends the running job with `outcome`; what the script recorded goes with it.
    void finish(const HostPtr& host, ScriptOutcome outcome, std::optional<http::PreparedRequest> request = std::nullopt) {
        assert(host->running);
        Running running = std::move(*host->running);
        host->running.reset();
        host->watchdog.cancel();
        running.allowance->close();
        host->reader.limit(frame_margin);
        outcome.console = std::move(running.console);
        outcome.tests = std::move(running.tests);
        ScriptDone done{std::move(outcome), std::move(request), std::move(running.scopes)};
        running.reply(std::move(done));
        dispatch();
    }

    void on_done(const HostPtr& host, protocol::Done done) {
        Running& running = *host->running;
        const ScriptLimits& limits = running.job.limits;
        ScriptOutcome outcome;
        std::optional<http::PreparedRequest> request;
        if (running.out_of_memory || done.out_of_memory) {
            outcome.error = out_of_memory_text(limits.memory_limit_bytes);
        } else if (done.timed_out) {
            outcome.timed_out = true;
            outcome.error = timed_out_text(limits.time_limit_ms);
        } else {
            outcome.error = std::move(done.error);
            std::optional<std::string> export_failure = std::move(done.export_error);
            if (done.exported_json && running.job.phase == ScriptPhase::PreRequest) {
                auto exported = request_from_json(*done.exported_json);
                if (exported) request = std::move(*exported);
                else export_failure = std::move(exported.error().message);
            }
            if (export_failure && !outcome.error) {
                outcome.error = fmt::format("qrv.request could not be applied: {}", *export_failure);
            }
        }
        // After running out of memory the engine's state is not trusted: the host is retired.
        bool retire = running.out_of_memory || done.out_of_memory;
        host->state = retire ? HostState::Gone : HostState::Idle;
        if (!retire) become_idle(host);
        if (retire) on_closed(host);
        finish(host, std::move(outcome), std::move(request));
    }

    // Something only a broken host would send: it is not trusted any further, and goes.
    void violation(const HostPtr& host, std::string_view why = "it broke the protocol") {
        kill(host);
        if (host->running) finish(host, ScriptOutcome::failed(ScriptError::host_lost(why).message));
        on_closed(host);
    }

    bool record(const HostPtr& host, std::size_t bytes) {
        Running& running = *host->running;
        running.recorded_bytes += bytes;
        std::size_t limit = running.job.limits.memory_limit_bytes;
        if (limit == 0 || running.recorded_bytes <= limit + recorded_slack) return true;
        kill(host);
        finish(host, ScriptOutcome::failed(out_of_memory_text(limit)));
        return false;
    }

    void on_message(const HostPtr& host, protocol::FromHost message) {
        if (host->untrusted) return;
        std::visit(
            [&](auto& m) {
                using M = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<M, protocol::Ready>) {
                    if (host->state == HostState::Starting) {
                        host->state = HostState::Idle;
                        host->was_ready = true;
                        become_idle(host);
                    }
                    if (host->state != HostState::Idle) return;
                    host->prepared = true;
                    host->prepared_for = std::move(m.phase);
                    dispatch();
                } else if constexpr (std::is_same_v<M, protocol::StartFailed>) {
                    host->start_failure = std::move(m.message);
                } else if constexpr (std::is_same_v<M, protocol::OutOfMemory>) {
                    if (host->running) {
                        host->running->out_of_memory = true;
                        host->running->heard = true;
                    }
                } else {
                    if (!host->running) return violation(host);
                    Running& running = *host->running;
                    running.heard = true;
                    if constexpr (std::is_same_v<M, protocol::ConsoleMessage>) {
                        if (!record(host, m.level.size() + m.message.size())) return;
                        running.console.push_back({std::move(m.level), std::move(m.message)});
                    } else if constexpr (std::is_same_v<M, protocol::TestMessage>) {
                        if (!record(host, m.name.size() + (m.error ? m.error->size() : 0))) return;
                        running.tests.push_back({std::move(m.name), m.passed, std::move(m.error)});
                    } else if constexpr (std::is_same_v<M, protocol::SetVariable>) {
                        if (!record(host, m.key.size() + m.value.size())) return;
                        if (auto* map = protocol::writable_scope(running.scopes, m.scope)) {
                            map->insert_or_assign(std::move(m.key), std::move(m.value));
                        }
                    } else if constexpr (std::is_same_v<M, protocol::UnsetVariable>) {
                        if (auto* map = protocol::writable_scope(running.scopes, m.scope)) map->erase(m.key);
                    } else if constexpr (std::is_same_v<M, protocol::SendRequest>) {
                        start_send(host, m.id, m.request_json);
                    } else {
                        static_assert(std::is_same_v<M, protocol::Done>);
                        on_done(host, std::move(m));
                    }
                }
            },
            message);
    }

    // A script's request goes through the job's executor, at most sends_in_flight_per_script of
    // them at once; the answer goes back to the host that asked, if it still runs that job.
    void start_send(const HostPtr& host, std::uint64_t id, std::string_view request_json) {
        // The host's prelude never writes a file field; whatever wrote one, it is refused here.
        auto request = script_send_from_json(request_json);
        if (!request) {
            answer(host, {id, protocol::SendAnswer::Kind::Invalid, std::move(request.error())});
            return;
        }
        Running& running = *host->running;
        if (running.sends_in_flight < sends_in_flight_per_script) return send_now(host, id, std::move(*request));
        const std::size_t limit = running.job.limits.memory_limit_bytes;
        running.waiting_bytes += request_json.size();
        if (limit != 0 && running.waiting_bytes > limit + recorded_slack) {
            kill(host);
            finish(host, ScriptOutcome::failed(out_of_memory_text(limit)));
            return;
        }
        running.sends_waiting.push_back({id, std::move(*request), request_json.size()});
    }

    void send_now(const HostPtr& host, std::uint64_t id, http::PreparedRequest request) {
        Running& running = *host->running;
        ++running.sends_in_flight;
        std::weak_ptr<Host> weak = host;
        running.job.executor.start_for_script(
            std::move(request), running.allowance,
            [this, weak, job = running.number, id, allowance = running.allowance](http::SendResult result) mutable {
                asio::post(io_, [this, weak, job, id, allowance = std::move(allowance), result = std::move(result)]() mutable {
                    std::lock_guard lock(mutex_);
                    on_send_done(weak.lock(), job, id, std::move(allowance), std::move(result));
                });
            });
    }

    void on_send_done(const HostPtr& host, std::uint64_t job, std::uint64_t id,
                      std::shared_ptr<http::ScriptAllowance> allowance, http::SendResult result) {
        const std::uint64_t body_bytes = result ? result->body.size() : 0;
        if (!host || host->state == HostState::Gone || !host->running || host->running->number != job) {
            // The job has ended: the answer is dropped.
            allowance->give_back(body_bytes);
            return;
        }
        Running& running = *host->running;
        --running.sends_in_flight;
        if (!result) {
            answer(host, {id, protocol::SendAnswer::Kind::Failed, std::move(result.error().message)});
        } else {
            // The answer takes the body's place in the allowance until it is written.
            std::string frame = protocol::encode(
                protocol::ToHost{protocol::SendAnswer{id, protocol::SendAnswer::Kind::Response, response_to_json(*result)}});
            result->body = {};
            allowance->give_back(body_bytes);
            if (allowance->take(frame.size())) {
                send(host, std::move(frame), std::move(allowance));
            } else {
                answer(host, {id, protocol::SendAnswer::Kind::Failed,
                              http::HttpError::too_large(allowance->max_bytes()).message});
            }
        }
        while (running.sends_in_flight < sends_in_flight_per_script && !running.sends_waiting.empty()) {
            WaitingSend next = std::move(running.sends_waiting.front());
            running.sends_waiting.pop_front();
            running.waiting_bytes -= next.bytes;
            send_now(host, next.id, std::move(next.request));
        }
    }

    void answer(const HostPtr& host, protocol::SendAnswer answer) {
        send(host, protocol::encode(protocol::ToHost{std::move(answer)}));
    }

    // `held_by`: the allowance that counts the frame's size until it is written.
    void send(const HostPtr& host, std::string frame, std::shared_ptr<http::ScriptAllowance> held_by = nullptr) {
        if (host->closed) {
            if (held_by) held_by->give_back(frame.size());
            return;
        }
        host->outgoing.push_back({std::move(frame), std::move(held_by)});
        if (!host->writing) write_next(host);
    }

    void write_next(const HostPtr& host) {
        if (host->outgoing.empty() || host->closed) {
            host->writing = false;
            return;
        }
        host->writing = true;
        asio::async_write(host->socket, asio::buffer(host->outgoing.front().frame),
                          [this, host](boost::system::error_code error, std::size_t) {
                              std::lock_guard lock(mutex_);
                              if (error) {
                                  host->writing = false;
                                  return;  // the read side sees the end
                              }
                              Outgoing& written = host->outgoing.front();
                              if (written.held_by) written.held_by->give_back(written.frame.size());
                              host->outgoing.pop_front();
                              write_next(host);
                          });
    }

    void read(const HostPtr& host) {
        char* into = host->reader.reserve(read_chunk);
        host->socket.async_read_some(asio::buffer(into, read_chunk), [this, host](boost::system::error_code error,
                                                                                    std::size_t count) {
            std::lock_guard lock(mutex_);
            if (error) return on_closed(host);
            host->reader.commit(count);
            for (;;) {
                auto frame = host->reader.next();
                if (!frame) return violation(host, frame.error().message);
                if (!*frame) break;
                auto message = protocol::decode_from_host(**frame);
                if (!message) return violation(host);
                on_message(host, std::move(*message));
                if (host->closed) return;
            }
            read(host);
        });
    }

    void watch_exit(const HostPtr& host) {
        host->exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, [this, host](boost::system::error_code error) {
            std::lock_guard lock(mutex_);
            if (error == asio::error::operation_aborted) return;
            int status = 0;
            pid_t reaped = ::waitpid(host->pid, &status, WNOHANG);
            if (reaped == 0) return watch_exit(host);
            host->exit_status = reaped == host->pid ? status : 0;
            host->exit_watch.close();
            settle_end(host);
        });
    }

    void on_closed(const HostPtr& host) {
        if (host->closed) return;
        host->closed = true;
        boost::system::error_code ignored;
        host->socket.close(ignored);
        settle_end(host);
    }

    // Once both the socket's end and the process's end are seen: the job it ran, if any, ends
    // with what happened to the host, and the host leaves the pool.
    void settle_end(const HostPtr& host) {
        if (!host->closed || !host->exit_status) {
            if (host->state != HostState::Gone) host->state = HostState::Gone;
            return;
        }
        bool never_ready = !host->was_ready;
        host->state = HostState::Gone;
        host->watchdog.cancel();
        host->idle_timer.cancel();
        std::erase(hosts_, host);
        if (host->running) {
            Running& running = *host->running;
            if (!running.heard && running.lost_hosts + 1 < max_lost_hosts) {
                // Nothing of the script reached this process: it can run again elsewhere
                // without anything happening twice.
                host->watchdog.cancel();
                queue_.push_front({std::move(running.job), std::move(running.reply), running.lost_hosts + 1});
                host->running.reset();
                dispatch();
                return;
            }
            if (running.out_of_memory) {
                finish(host, ScriptOutcome::failed(out_of_memory_text(running.job.limits.memory_limit_bytes)));
            } else {
                finish(host, ScriptOutcome::failed(ScriptError::host_lost(describe_exit(*host->exit_status)).message));
            }
            return;
        }
        if (never_ready) {
            last_start_failure_ = ScriptError::host_start(host->start_failure.value_or(
                                                              fmt::format("it ended while starting ({})", describe_exit(*host->exit_status))))
                                      .message;
            if (live_hosts() == 0) fail_queue(last_start_failure_);
            return;
        }
        dispatch();
    }

    void kill(const HostPtr& host) {
        // Once reaped, its process id may belong to another process.
        if (!host->exit_status) ::kill(host->pid, SIGKILL);
        host->untrusted = true;
        host->state = HostState::Gone;
    }

    void become_idle(const HostPtr& host) {
        host->idle_since = Clock::now();
        host->idle_timer.expires_after(idle_lifetime);
        host->idle_timer.async_wait([this, host](boost::system::error_code error) {
            std::lock_guard lock(mutex_);
            if (error || host->state != HostState::Idle) return;
            // Closing its socket ends the host; its end is then seen as for any other.
            host->state = HostState::Gone;
            on_closed(host);
        });
    }

    void shut_down() {
        if (std::this_thread::get_id() == thread_.get_id()) return;
        asio::post(io_, [this] {
            std::lock_guard lock(mutex_);
            closed_ = true;
            fail_queue(ScriptError::host_start("the application is closing").message);
            for (const auto& host : std::vector<HostPtr>(hosts_)) {
                if (!host->exit_status) {
                    ::kill(host->pid, SIGKILL);
                    ::waitpid(host->pid, nullptr, 0);
                }
                if (host->running) {
                    Running running = std::move(*host->running);
                    host->running.reset();
                    running.reply(failed(ScriptError::host_lost("the application is closing").message));
                }
            }
            io_.stop();
        });
        if (thread_.joinable()) thread_.join();
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    // Held by every handler on the pool's thread and by a caller submitting a job: the hosts,
    // their sockets and timers and the queue are touched by one thread at a time.
    std::mutex mutex_;
    std::size_t capacity_;
    std::deque<Queued> queue_;
    std::vector<HostPtr> hosts_;
    std::string last_start_failure_;
    std::uint64_t jobs_started_ = 0;
    bool closed_ = false;
};

}  // namespace

std::string timed_out_text(std::uint64_t time_limit_ms) {
    return fmt::format("Script timed out after {} ms", time_limit_ms);
}

void start_job(ScriptJob job, Reply reply) { Pool::get().submit(std::move(job), std::move(reply)); }

void start_hosts() { Pool::get().warm(); }

}  // namespace quorvane::scripting
