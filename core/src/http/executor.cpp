#include "http/executor.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "http/curl_driver.h"
#include "http/curl_handles.h"
#include "http/detail/form_files.h"
#include "http/detail/transfer.h"
#include "http/detail/wire.h"
#include "support/byte_size.h"
#include "url/url.h"

namespace quorvane::http {

// The texts of the errors, in one place.

HttpError HttpError::client(std::string_view description) {
    return {HttpErrorKind::Client, fmt::format("could not create the HTTP client: {}", description)};
}
HttpError HttpError::invalid_method(std::string_view method) {
    return {HttpErrorKind::InvalidMethod, fmt::format("invalid HTTP method `{}`", method)};
}
HttpError HttpError::invalid_url(std::string_view url, std::string_view reason) {
    return {HttpErrorKind::InvalidUrl, fmt::format("invalid URL: {}: {}", url, reason)};
}
HttpError HttpError::timeout() { return {HttpErrorKind::Timeout, "request timed out"}; }
HttpError HttpError::connect(std::string_view description) {
    return {HttpErrorKind::Connect, fmt::format("could not connect: {}", description)};
}
HttpError HttpError::certificate(std::string_view description) {
    return {HttpErrorKind::Certificate,
            fmt::format("could not connect: {}. The server's TLS certificate is not trusted; to skip the check, "
                        "choose \"Don't verify\" in the request's Settings, or turn off \"Verify TLS certificates\" "
                        "in the environment",
                        description)};
}
HttpError HttpError::request(std::string_view description) {
    return {HttpErrorKind::Request, fmt::format("request failed: {}", description)};
}
HttpError HttpError::blocked_address() {
    return {HttpErrorKind::BlockedAddress, "Quorvane's server does not call private or local network addresses."};
}
HttpError HttpError::local_file(std::string_view key) {
    return {HttpErrorKind::LocalFile,
            fmt::format("Quorvane's server does not send local files; form-data field `{}` is a file.", key)};
}
HttpError HttpError::file(std::string_view key, std::string_view src, std::string_view reason) {
    return {HttpErrorKind::File, fmt::format("could not read `{}` for form-data field `{}`: {}", src, key, reason)};
}
HttpError HttpError::too_large(std::uint64_t limit) {
    return {HttpErrorKind::TooLarge,
            fmt::format("the response does not fit in the script's memory limit ({})", support::byte_size_text(limit))};
}

bool ScriptAllowance::take(std::uint64_t bytes) {
    std::uint64_t held = held_.load(std::memory_order_relaxed);
    do {
        if (closed()) return false;
        if (max_bytes_ != 0 && (held > max_bytes_ || bytes > max_bytes_ - held)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

void ScriptAllowance::give_back(std::uint64_t bytes) {
    [[maybe_unused]] std::uint64_t before = held_.fetch_sub(bytes, std::memory_order_relaxed);
    assert(before >= bytes && "more bytes given back than were taken");
}

namespace detail {

namespace {

namespace asio = boost::asio;

// Idle connections kept per executor.
constexpr long connection_cache_size = 32;
// Threads for opening files and looking names up; each blocks one for its duration.
constexpr std::size_t blocking_threads = 4;

// An io_context that one thread of its own runs until the owner goes.
class NetworkThread {
public:
    NetworkThread() : context_(std::make_shared<asio::io_context>(1)) {
        thread_ = std::thread([context = context_] {
            auto work = asio::make_work_guard(*context);
            // No exception may end the thread: a handler that threw (out of memory) loses its
            // own step, and the others go on.
            for (;;) {
                try {
                    context->run();
                    return;
                } catch (...) {
                }
            }
        });
    }
    ~NetworkThread() {
        context_->stop();
        // The last send can end on this thread, which cannot wait for itself: it then winds down
        // on its own once the handler that dropped the executor has returned.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    asio::any_io_executor executor() const { return context_->get_executor(); }

private:
    // Shared with the thread, which may outlive this owner (see the destructor).
    std::shared_ptr<asio::io_context> context_;
    std::thread thread_;
};

}  // namespace

struct Send;

// What the copies of one executor share. Members are destroyed bottom to top: the idle handles,
// then the driver (the connections and the cookie jar), then the pool and the network thread.
class ExecutorState {
public:
    ExecutorState(const HttpOptions& options, AddressTest test)
        : client(client_builder(options, test)),
          insecure_client(client_builder(insecure(options), test)),
          max_response_bytes(options.max_response_bytes),
          block_private_addresses(options.block_private_addresses),
          refuse_local_files(options.refuse_local_files) {}

    const Client client;
    const Client insecure_client;
    const std::optional<std::uint64_t> max_response_bytes;
    const bool block_private_addresses;
    const bool refuse_local_files;

    NetworkThread network;
    asio::thread_pool blocking{blocking_threads};
    std::optional<CurlDriver> driver;  // set once by create
    // Easy handles between transfers, reset; touched on the strand only.
    std::vector<EasyHandle> idle;
    // Scripts' sends holding one of the script_connections, and those waiting for one; touched on
    // the strand only.
    std::size_t script_sends_running = 0;
    std::deque<std::unique_ptr<Send>> script_sends_waiting;

    const Client& client_for(bool verify) const { return verify ? client : insecure_client; }

private:
    static HttpOptions insecure(HttpOptions options) {
        options.verify_tls = false;
        return options;
    }
};

// One send in flight: it keeps the executor's state alive until `done` has run.
struct Send {
    std::shared_ptr<ExecutorState> state;
    Transfer transfer;
    Completion done;
    // A script's send: what it may take, and whether it holds one of the scripts' connections.
    std::shared_ptr<ScriptAllowance> allowance;
    bool holds_script_connection = false;
};

namespace {

using SendPtr = std::unique_ptr<Send>;

void send_prepared(SendPtr send);
void fail(SendPtr send, HttpError error);

// Strand: a script's send goes out once it holds one of the scripts' connections.
void send_for_script(SendPtr send) {
    ExecutorState& state = *send->state;
    if (state.script_sends_running >= script_connections) {
        state.script_sends_waiting.push_back(std::move(send));
        return;
    }
    ++state.script_sends_running;
    send->holds_script_connection = true;
    send_prepared(std::move(send));
}

// Strand: a connection for scripts is free; the sends waiting for one take it in turn.
void release_script_connection(ExecutorState& state) {
    --state.script_sends_running;
    while (state.script_sends_running < script_connections && !state.script_sends_waiting.empty()) {
        SendPtr next = std::move(state.script_sends_waiting.front());
        state.script_sends_waiting.pop_front();
        // Its script has ended: it never goes out.
        if (next->allowance->closed()) {
            fail(std::move(next), HttpError::request("the script ended before its request went out"));
            continue;
        }
        ++state.script_sends_running;
        next->holds_script_connection = true;
        // Posted, so that a send that fails at once does not start the next one from inside this.
        asio::post(state.driver->strand(), [next = std::move(next)]() mutable { send_prepared(std::move(next)); });
    }
}

void complete(SendPtr send, SendResult result) {
    if (send->allowance && !result) send->allowance->give_back(send->transfer.allowance_taken);
    if (send->holds_script_connection) release_script_connection(*send->state);
    auto done = std::move(send->done);
    send.reset();
    done(std::move(result));
}

void fail(SendPtr send, HttpError error) { complete(std::move(send), std::unexpected(std::move(error))); }

// Runs `step(send)` on the network strand.
template <typename Step>
void on_strand(SendPtr send, Step step) {
    const auto& strand = send->state->driver->strand();
    asio::post(strand, [send = std::move(send), step = std::move(step)]() mutable { step(std::move(send)); });
}

// Runs `work(send)` on the blocking pool; `work` hands the send back to the strand itself.
template <typename Work>
void on_pool(SendPtr send, Work work) {
    auto& pool = send->state->blocking;
    asio::post(pool, [send = std::move(send), work = std::move(work)]() mutable { work(std::move(send)); });
}

EasyHandle take_idle(ExecutorState& state) {
    if (state.idle.empty()) return {};
    EasyHandle easy = std::move(state.idle.back());
    state.idle.pop_back();
    return easy;
}

// Keeps a handle for the next hop. Every pointer into the finished transfer goes with the reset.
void put_idle(ExecutorState& state, EasyHandle easy) {
    // libcurl 7.88 leaks the cookie-file list on reset unless it is cleared first, and a reset
    // leaves the share attached: a handle that cannot be cleared is dropped instead.
    if (!set_option(easy.get(), CURLOPT_COOKIEFILE, nullptr) || !set_option(easy.get(), CURLOPT_SHARE, nullptr)) return;
    curl_easy_reset(easy.get());
    state.idle.push_back(std::move(easy));
}

void next_hop(SendPtr send);

void finish_hop(SendPtr send, EasyHandle easy, CurlDriver::Result result) {
    ExecutorState& state = *send->state;
    if (!result) {
        put_idle(state, std::move(easy));
        return fail(std::move(send), HttpError::request(result.error().message));
    }
    HopEnd end = end_hop(send->transfer, easy.get(), *result);
    put_idle(state, std::move(easy));
    if (auto* response = std::get_if<HttpResponse>(&end)) return complete(std::move(send), std::move(*response));
    if (auto* error = std::get_if<HttpError>(&end)) return fail(std::move(send), std::move(*error));
    next_hop(std::move(send));
}

// Strand: one hop on the driver.
void start_hop(SendPtr send) {
    ExecutorState& state = *send->state;
    Transfer& t = send->transfer;
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(t.deadline - Clock::now());
    if (remaining.count() <= 0) return fail(std::move(send), HttpError::timeout());
    EasyHandle easy = take_idle(state);
    if (!easy) {
        auto made = make_easy();
        if (!made) return fail(std::move(send), HttpError::request(made.error().message));
        easy = std::move(*made);
    }
    if (auto configured = configure(t, easy.get(), state.driver->share(), remaining); !configured) {
        // A refused option (the protocol restriction above all) must never let the hop go out.
        put_idle(state, std::move(easy));
        return fail(std::move(send), HttpError::request(configured.error().message));
    }
    CurlDriver::ConnectCheck check;
    if (t.client->public_only) check = [&t](const curl_sockaddr& address) { return may_connect(t, address); };
    state.driver->submit(
        std::move(easy),
        [send = std::move(send)](EasyHandle easy, CurlDriver::Result result) mutable {
            finish_hop(std::move(send), std::move(easy), std::move(result));
        },
        std::move(check));
}

// Pool: looks the hop's host up and keeps the answer only when every address passes the guard.
void look_up(SendPtr send) {
    Transfer& t = send->transfer;
    const std::string& name = t.url.host_record()->text;
    auto answer = PublicOnlyResolver(t.client->address_test).resolve(name);
    std::expected<std::vector<boost::asio::ip::address>, HttpError> checked;
    if (!answer) {
        if (std::holds_alternative<BlockedAddress>(answer.error())) checked = std::unexpected(HttpError::blocked_address());
        else checked = std::unexpected(HttpError::connect(fmt::format("Couldn't resolve host name: {}", std::get<LookupError>(answer.error()).message)));
    } else if (answer->empty()) {
        checked = std::unexpected(HttpError::connect(fmt::format("Couldn't resolve host name: no addresses for `{}`", name)));
    } else {
        checked = std::move(*answer);
    }
    on_strand(std::move(send), [checked = std::move(checked)](SendPtr send) mutable {
        if (!checked) return fail(std::move(send), std::move(checked.error()));
        if (Clock::now() >= send->transfer.deadline) return fail(std::move(send), HttpError::timeout());
        pin(send->transfer, *checked);
        start_hop(std::move(send));
    });
}

// Strand: the next hop, after a lookup when the guard wants one.
void next_hop(SendPtr send) {
    Transfer& t = send->transfer;
    if (auto error = unsupported_scheme(t)) return fail(std::move(send), std::move(*error));
    t.pinned.reset();
    if (!needs_lookup(t)) return start_hop(std::move(send));
    on_pool(std::move(send), look_up);
}

// Strand: the checks of the built request, then the clock starts and the first hop goes out.
void send_prepared(SendPtr send) {
    Transfer& t = send->transfer;
    if (auto error = invalid_header(t)) return fail(std::move(send), std::move(*error));
    t.started = Clock::now();
    t.deadline = t.started + t.client->timeout;
    next_hop(std::move(send));
}

// Pool: opens the form's files (which may block on a slow disk), then goes on on the strand.
void open_files(SendPtr send) {
    auto parts = open_parts(send->transfer.fields, send->state->refuse_local_files);
    on_strand(std::move(send), [parts = std::move(parts)](SendPtr send) mutable {
        if (!parts) return fail(std::move(send), std::move(parts.error()));
        send->transfer.parts = std::move(*parts);
        send->transfer.fields.clear();
        send_prepared(std::move(send));
    });
}

// The caller's thread: the checks that need no connection, then the send goes to the strand.
void begin(SendPtr send, PreparedRequest request, bool verify) {
    const ExecutorState& state = *send->state;
    if (!is_token(request.method)) {
        return on_strand(std::move(send), [error = HttpError::invalid_method(request.method)](SendPtr send) mutable {
            fail(std::move(send), std::move(error));
        });
    }
    auto parsed = url::parse(request.url);
    if (!parsed) {
        return on_strand(std::move(send), [error = HttpError::invalid_url(request.url, parsed.error().message)](SendPtr send) mutable {
            fail(std::move(send), std::move(error));
        });
    }
    // Never a file for a script, whatever reached this far.
    if (send->allowance) {
        if (const auto* file = file_not_chosen(request.body)) {
            auto error = HttpError::file(file->key, file->src, "a script's request cannot send files");
            return on_strand(std::move(send), [error = std::move(error)](SendPtr send) mutable {
                fail(std::move(send), std::move(error));
            });
        }
    }
    Transfer& t = send->transfer;
    t.client = &state.client_for(verify);
    t.allowance = send->allowance.get();
    if (state.block_private_addresses && is_blocked_url(*parsed, t.client->address_test)) {
        return on_strand(std::move(send), [](SendPtr send) { fail(std::move(send), HttpError::blocked_address()); });
    }
    t.cap = state.max_response_bytes;
    t.method = std::move(request.method);
    t.url = std::move(*parsed);
    t.headers = std::move(request.headers);
    std::visit(
        [&](auto& body) {
            using K = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<K, PreparedBody::Bytes>) {
                t.body_mode = BodyMode::Bytes;
                t.payload = std::move(body.content);
                t.content_type = std::move(body.content_type);
            } else if constexpr (std::is_same_v<K, PreparedBody::Form>) {
                t.body_mode = BodyMode::Form;
                t.payload = url::form_encode(body.pairs);
            } else if constexpr (std::is_same_v<K, PreparedBody::Multipart>) {
                t.body_mode = BodyMode::Multipart;
                // libcurl sets the multipart Content-Type with its boundary; any other would
                // leave the server unable to split the parts.
                std::erase_if(t.headers, [](const Pair& h) { return iequals(h.first, "Content-Type"); });
                t.fields = std::move(body.fields);
            }
        },
        request.body.kind);

    if (t.body_mode == BodyMode::Multipart) {
        if (opens_files(t.fields, state.refuse_local_files)) return on_pool(std::move(send), open_files);
        // Text fields only, or files refused before any is opened: nothing blocks.
        auto parts = open_parts(t.fields, state.refuse_local_files);
        if (!parts) {
            return on_strand(std::move(send), [error = std::move(parts.error())](SendPtr send) mutable {
                fail(std::move(send), std::move(error));
            });
        }
        t.parts = std::move(*parts);
        t.fields.clear();
    }
    if (send->allowance) return on_strand(std::move(send), send_for_script);
    on_strand(std::move(send), send_prepared);
}

}  // namespace

std::expected<HttpExecutor, HttpError> create_with_address_test(const HttpOptions& options, AddressTest test) {
    if (auto started = start_curl(); !started) return std::unexpected(HttpError::client(started.error().message));
    std::shared_ptr<ExecutorState> state;
    try {
        state = std::make_shared<ExecutorState>(options, test);
    } catch (const std::system_error& e) {
        return std::unexpected(HttpError::client(e.what()));
    }
    auto driver = CurlDriver::create(state->network.executor(), {.max_connections = connection_cache_size,
                                                                 .max_total_connections = max_open_connections,
                                                                 .share_cookies = true,
                                                                 .share_tls_sessions = true});
    if (!driver) return std::unexpected(HttpError::client(driver.error().message));
    state->driver = std::move(*driver);
    return HttpExecutor(std::move(state));
}

}  // namespace detail

std::expected<HttpExecutor, HttpError> HttpExecutor::create(const HttpOptions& options) {
    return detail::create_with_address_test(options, is_private);
}

void HttpExecutor::start(PreparedRequest request, bool verify, Completion done) const {
    detail::begin(std::make_unique<detail::Send>(detail::Send{.state = state_, .transfer = {}, .done = std::move(done)}),
                  std::move(request), verify);
}

void HttpExecutor::start_for_script(PreparedRequest request, std::shared_ptr<ScriptAllowance> allowance,
                                    Completion done) const {
    assert(allowance);
    detail::begin(std::make_unique<detail::Send>(detail::Send{
                      .state = state_, .transfer = {}, .done = std::move(done), .allowance = std::move(allowance)}),
                  std::move(request), true);
}

}  // namespace quorvane::http
