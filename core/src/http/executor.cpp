#include "http/executor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "http/detail/wire.h"
#include "text/unicode.h"
#include "url/url.h"

namespace quorvane::http {

// ---------------------------------------------------------------------------------------------
// Error texts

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

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace ip = boost::asio::ip;

constexpr const char* user_agent = "Quorvane/0.2.12";
constexpr const char* accepted_encodings = "gzip,deflate,br";
constexpr std::size_t max_redirects = 10;
// Idle connections kept per executor.
constexpr long connection_cache_size = 32;

// --- RAII owners of the C handles ------------------------------------------------------------

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

void append(Slist& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) throw std::bad_alloc();
    list.release();
    list.reset(head);
}

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// --- Clients ---------------------------------------------------------------------------------

}  // namespace

// What the options make of one client; the two clients of an executor differ in `verify_tls`.
struct Client {
    bool verify_tls = true;
    bool follow_redirects = true;
    RedirectPolicy redirects;
    std::chrono::milliseconds timeout{0};
    // No proxy, names through PublicOnlyResolver, and a refusal of private addresses at connect.
    bool public_only = false;
    AddressTest address_test = is_private;
};

namespace {

Client client_builder(const HttpOptions& options, AddressTest test) {
    Client client;
    client.follow_redirects = options.follow_redirects;
    if (!options.follow_redirects) client.redirects = follow_none();
    else if (options.block_private_addresses) client.redirects = refusing_private_hops(follow_limit(max_redirects), test);
    else client.redirects = follow_limit(max_redirects);
    // Far beyond any sensible limit, and no overflow when added to a time point.
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    client.timeout = std::chrono::milliseconds(std::min(options.timeout_ms, longest));
    client.verify_tls = options.verify_tls;
    client.public_only = options.block_private_addresses;
    client.address_test = test;
    return client;
}

// --- One send --------------------------------------------------------------------------------

struct TextPart {
    std::string key;
    std::string value;
};

// A file part is read from its descriptor while it is sent, at its own offset, so that a
// redirect or a rewind can send it again.
struct FilePart {
    std::string key;
    std::string src;
    FileDescriptor fd;
    curl_off_t size = -1;
    std::optional<std::string> file_name;
    std::string media_type;
    curl_off_t offset = 0;
    std::string read_error;
};

using Part = std::variant<TextPart, FilePart>;

enum class BodyMode { None, Bytes, Form, Multipart };
enum class HopBody { Undecided, Keep, Discard };

}  // namespace

struct Transfer {
    // Keeps the network side (and its runtime, when it is its own) alive until the send completes.
    std::shared_ptr<Engine> engine;
    const Client* client = nullptr;
    Completion done;
    // Whether the caller's side calls settle() after its handler (the Asio operations do).
    bool settles = false;
    std::optional<std::uint64_t> cap;

    // The request as the current hop sends it; a redirect may change all of it.
    std::string method;
    url::Url url;
    Pairs headers;
    BodyMode body_mode = BodyMode::None;
    std::string payload;  // the bytes, or the URL-encoded form
    std::optional<std::string> content_type;
    std::vector<Part> parts;

    Clock::time_point started;
    Clock::time_point deadline;
    std::size_t redirects_followed = 0;
    // The checked answer for the current hop's host, as a CURLOPT_RESOLVE entry.
    std::optional<std::string> pinned;

    // State of the current hop.
    CURL* easy = nullptr;
    std::string href;
    Slist header_list;
    Slist resolve_list;
    Mime mime;
    std::string body;
    bool capped = false;
    bool blocked = false;
    HopBody hop_body = HopBody::Undecided;
    std::optional<url::Url> redirect_target;
    char error_buffer[CURL_ERROR_SIZE] = {};

    void complete(SendResult result) {
        auto finish = std::move(done);
        finish(std::move(result));
    }
};

namespace {

// --- Helpers of the hop ----------------------------------------------------------------------

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whether the current hop is a redirect that will be followed; its body is then not kept.
void decide_hop(Transfer& t) {
    t.hop_body = HopBody::Keep;
    if (!t.client->follow_redirects) return;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!is_redirect_status(status)) return;
    curl_header* location = nullptr;
    if (curl_easy_header(t.easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) return;
    // A Location that is no URL leaves the 3xx response as the result.
    auto next = url::parse(location->value, t.url);
    if (!next) return;
    t.redirect_target = std::move(*next);
    t.hop_body = HopBody::Discard;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
    auto& t = *static_cast<Transfer*>(arg);
    const size_t length = size * count;
    if (t.hop_body == HopBody::Undecided) decide_hop(t);
    if (t.hop_body == HopBody::Discard) return length;
    if (t.cap) {
        const std::uint64_t room = *t.cap - t.body.size();
        if (length > room) {
            // Returning short stops the transfer; `capped` makes that a success.
            t.body.append(data, room);
            t.capped = true;
            return room;
        }
    }
    t.body.append(data, length);
    return length;
}

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
    auto& part = *static_cast<FilePart*>(arg);
    for (;;) {
        ssize_t got = ::pread(part.fd.get(), buffer, size * count, part.offset);
        if (got >= 0) {
            part.offset += got;
            return static_cast<size_t>(got);
        }
        if (errno == EINTR) continue;
        part.read_error = os_error_text(errno);
        return CURL_READFUNC_ABORT;
    }
}

int seek_file_part(void* arg, curl_off_t offset, int origin) {
    auto& part = *static_cast<FilePart*>(arg);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    part.offset = offset;
    return CURL_SEEKFUNC_OK;
}

std::optional<ip::address> address_of(const curl_sockaddr& a) {
    if (a.family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.addr);
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &sin->sin_addr, 4);
        return ip::address_v4(bytes);
    }
    if (a.family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
        return ip::address_v6(bytes);
    }
    return std::nullopt;
}

bool has_header(const Pairs& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Pair& h) { return iequals(h.first, name); });
}

void remove_headers(Pairs& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Pair& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.first, n); });
    });
}

std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out;
}

bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PROXY: return true;
        default: return false;
    }
}

// The client's text, then each more precise cause after ": ".
std::string describe(const Transfer& t, CURLcode code) {
    std::string text = curl_easy_strerror(code);
    std::string_view detail = t.error_buffer;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.remove_suffix(1);
    if (!detail.empty() && detail != text) text += fmt::format(": {}", detail);
    for (const auto& part : t.parts) {
        if (const auto* file = std::get_if<FilePart>(&part); file && !file->read_error.empty()) {
            text += fmt::format(": could not read `{}`: {}", file->src, file->read_error);
        }
    }
    return text;
}

HttpError classify(const Transfer& t, CURLcode code) {
    if (t.blocked) return HttpError::blocked_address();
    if (code == CURLE_OPERATION_TIMEDOUT) return HttpError::timeout();
    if (code == CURLE_PEER_FAILED_VERIFICATION) return HttpError::certificate(describe(t, code));
    if (is_connect_failure(code)) return HttpError::connect(describe(t, code));
    return HttpError::request(describe(t, code));
}

// One pair per value: lower-case names, in the order of their first appearance, the values of
// one name together in the order received.
Pairs response_headers(CURL* easy) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h));) {
        std::string name = to_lower_ascii(h->name);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (group == groups.end()) group = groups.insert(groups.end(), {std::move(name), {}});
        group->second.push_back(lossy_utf8(h->value));
    }
    Pairs out;
    for (auto& [name, values] : groups) {
        for (auto& value : values) out.emplace_back(name, std::move(value));
    }
    return out;
}

std::uint16_t status_of(CURL* easy) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
}

// The request of the hop after a redirect with `status` to `target`.
void follow(Transfer& t, long status, url::Url target) {
    bool to_get = (status == 303 && t.method != "HEAD") || ((status == 301 || status == 302) && t.method == "POST");
    if (to_get) {
        t.method = "GET";
        t.body_mode = BodyMode::None;
        t.payload.clear();
        t.content_type.reset();
        t.parts.clear();
        // Headers that describe the body that is no longer sent; a stale Content-Length
        // would make the server wait for bytes that never come.
        remove_headers(t.headers, {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                   "Content-Location", "Transfer-Encoding"});
    }
    bool same_origin = target.scheme() == t.url.scheme() && target.host_record() == t.url.host_record() &&
                       target.port_number() == t.url.port_number();
    // Credentials meant for one site are not handed to another.
    if (!same_origin) remove_headers(t.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
    t.url = std::move(target);
    ++t.redirects_followed;
}

}  // namespace

// --- The network side ------------------------------------------------------------------------

// Runs every transfer of an executor on one Asio strand: libcurl's multi handle (the pool of
// kept-alive connections) is driven by curl_multi_socket_action from socket readiness and a
// timer on that strand, and the share (the cookie jar) is touched from nowhere else, which is
// why it needs no locks. On the application's runtime a send and its completion then cost no
// hand-off between threads.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    Driver(asio::any_io_executor executor, bool must_idle, MultiHandle multi, ShareHandle share)
        : must_idle_(must_idle),
          strand_(asio::make_strand(std::move(executor))),
          timer_(strand_),
          share_(std::move(share)),
          multi_(std::move(multi)) {
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, on_socket);
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, on_timer);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    }

    ~Driver() {
        // Nothing runs on the strand for this driver any more: every handler holds it alive.
        curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, nullptr);
        for (auto& [easy, active] : active_) curl_multi_remove_handle(multi_.get(), easy);
        idle_.clear();
        active_.clear();
        multi_.reset();  // closes the cached connections through on_close
        for (auto& [fd, watch] : sockets_) {
            if (watch.descriptor) (void)watch.descriptor->release();
        }
        sockets_.clear();
        timer_.cancel();
    }

    // From any thread. A caller outside the strand starts the send at once when the strand is
    // free (dispatch); from inside it, the send waits for the current work to finish.
    void submit(std::unique_ptr<Transfer> t) {
        ++queued_;
        auto start = [self = shared_from_this(), t = std::move(t)]() mutable {
            --self->queued_;
            self->start_hop(std::move(t));
            self->run_kicks();
        };
        if (strand_.running_in_this_thread()) asio::post(strand_, std::move(start));
        else asio::dispatch(strand_, std::move(start));
    }

    // With nothing in flight and nothing asked of the timer, a wait left on it would keep the
    // runtime busy until it expires: settle cancels it. The executor calls it after a caller's
    // completion handler has run, so a caller that sends again as soon as it has its answer
    // has already started that send, and the timer stays (moving it costs a system call).
    void settle() {
        // An own runtime never has to go idle: idle_timer_ stays false there.
        if (!idle_timer_.load(std::memory_order_relaxed)) return;
        asio::dispatch(strand_, [self = shared_from_this()] {
            self->idle_timer_.store(false, std::memory_order_relaxed);
            self->cancel_idle_timer();
        });
    }

    // Every connection socket of the executor is made here, so that the driver knows which
    // numbers libcurl will close through on_close.
    static curl_socket_t on_open(void* transfer, curlsocktype, curl_sockaddr* address);

private:
    struct Watch {
        std::unique_ptr<asio::posix::stream_descriptor> descriptor;
        std::uint64_t id = 0;
        bool connection = false;
        int wanted = 0;
        bool reading = false;
        bool writing = false;
    };
    struct Active {
        EasyHandle easy;
        std::unique_ptr<Transfer> transfer;
    };

    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        auto& driver = *static_cast<Driver*>(self);
        if (what != CURL_POLL_REMOVE) {
            driver.watch(fd, what);
        } else if (auto it = driver.sockets_.find(fd); it != driver.sockets_.end() && it->second.connection) {
            // A kept-alive connection stays registered until libcurl closes it (on_close), which
            // spares two system calls per send on it; only its waits end.
            Watch& w = it->second;
            w.wanted = 0;
            if ((w.reading || w.writing) && w.descriptor) w.descriptor->cancel();
        } else {
            driver.forget(fd);
        }
        return 0;
    }

    // libcurl moves its timer several times per transfer; the Asio timer is moved only when the
    // new deadline is earlier than the armed one (each move costs a system call), and "now"
    // runs as soon as the libcurl call that asked for it has returned.
    static int on_timer(CURLM*, long timeout_ms, void* self) {
        auto& driver = *static_cast<Driver*>(self);
        if (timeout_ms < 0) {
            driver.deadline_.reset();
        } else if (timeout_ms == 0) {
            driver.deadline_.reset();
            driver.kick();
        } else {
            driver.deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
            if (!driver.timer_armed_ || *driver.deadline_ < driver.timer_.expiry()) driver.arm_timer(*driver.deadline_);
        }
        return 0;
    }

    // libcurl asks for its timeout "now" from inside its own calls, where it must not be called
    // again; the strand entry points run it once those calls have returned.
    void kick() { kick_wanted_ = true; }

    void run_kicks() {
        while (std::exchange(kick_wanted_, false)) act(CURL_SOCKET_TIMEOUT, 0);
    }

    void arm_timer(Clock::time_point at) {
        timer_armed_ = true;
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this(), generation = ++timer_generation_](const boost::system::error_code&) {
            auto self = weak.lock();
            if (!self || generation != self->timer_generation_) return;  // moved since
            self->timer_armed_ = false;
            if (!self->deadline_) return;
            if (Clock::now() < *self->deadline_) return self->arm_timer(*self->deadline_);
            self->deadline_.reset();
            self->act(CURL_SOCKET_TIMEOUT, 0);
            self->run_kicks();
        });
    }

    // libcurl closes its sockets here, so that a number it gives back is never still watched.
    static int on_close(void* self, curl_socket_t fd) {
        static_cast<Driver*>(self)->forget(fd);
        return ::close(fd);
    }

    void watch(curl_socket_t fd, int what) {
        Watch& w = sockets_[fd];
        if (!w.descriptor) {
            w.descriptor = std::make_unique<asio::posix::stream_descriptor>(strand_, fd);
            w.id = ++next_watch_id_;
        }
        w.wanted = what;
        if ((what & CURL_POLL_IN) && !w.reading) arm(fd, w, true);
        if ((what & CURL_POLL_OUT) && !w.writing) arm(fd, w, false);
    }

    void forget(curl_socket_t fd) {
        auto it = sockets_.find(fd);
        if (it == sockets_.end()) return;
        // Cancels the waits and hands the descriptor back without closing it: it is libcurl's.
        if (it->second.descriptor) (void)it->second.descriptor->release();
        sockets_.erase(it);
    }

    void arm(curl_socket_t fd, Watch& w, bool read) {
        (read ? w.reading : w.writing) = true;
        auto kind = read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write;
        w.descriptor->async_wait(kind, [weak = weak_from_this(), fd, id = w.id, read](const boost::system::error_code& ec) {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->sockets_.find(fd);
            if (it == self->sockets_.end() || it->second.id != id) return;  // an earlier socket of that number
            (read ? it->second.reading : it->second.writing) = false;
            if (ec == asio::error::operation_aborted) return;
            const int direction = read ? CURL_POLL_IN : CURL_POLL_OUT;
            if (!(it->second.wanted & direction)) return;
            self->act(fd, (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT) | (ec ? CURL_CSELECT_ERR : 0));
            self->run_kicks();
            // libcurl may have re-armed, changed or dropped the watch meanwhile.
            it = self->sockets_.find(fd);
            if (it == self->sockets_.end() || it->second.id != id) return;
            Watch& again = it->second;
            if ((again.wanted & direction) && !(read ? again.reading : again.writing)) self->arm(fd, again, read);
        });
    }

    void act(curl_socket_t fd, int events) {
        int running = 0;
        curl_multi_socket_action(multi_.get(), fd, events, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            finish_hop(easy, code);
        }
        idle_timer_.store(must_idle_ && timer_armed_ && !deadline_ && active_.empty(), std::memory_order_relaxed);
        // A callback send has no later moment to settle at than its completion.
        if (std::exchange(unsettled_completion_, false) && must_idle_) cancel_idle_timer();
    }

    void cancel_idle_timer() {
        if (!timer_armed_ || deadline_ || !active_.empty() || queued_ > 0) return;
        timer_armed_ = false;
        ++timer_generation_;
        timer_.cancel();
    }

    void start_hop(std::unique_ptr<Transfer> t);
    void finish_hop(CURL* easy, CURLcode code);
    void configure(Transfer& t, std::chrono::milliseconds remaining);
    EasyHandle acquire();
    void release(EasyHandle easy);

    // On a runtime of the caller's, which must be able to run out of work (see settle).
    bool must_idle_ = false;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;
    bool timer_armed_ = false;
    std::uint64_t timer_generation_ = 0;
    bool kick_wanted_ = false;
    // Set on the strand when a wait is left on the timer with nothing in flight (see settle).
    std::atomic<bool> idle_timer_ = false;
    bool unsettled_completion_ = false;
    // Sends posted to the strand and not yet started.
    std::atomic<int> queued_ = 0;
    // The share outlives the multi handle, whose cached connections may still refer to it.
    ShareHandle share_;
    MultiHandle multi_;
    std::unordered_map<curl_socket_t, Watch> sockets_;
    std::uint64_t next_watch_id_ = 0;
    std::vector<EasyHandle> idle_;
    std::unordered_map<CURL*, Active> active_;
};

class Engine {
public:
    Engine(const HttpOptions& options, AddressTest test) : client_(client_builder(options, test)) {
        HttpOptions insecure = options;
        insecure.verify_tls = false;
        insecure_client_ = client_builder(insecure, test);
    }

    ~Engine() {
        driver_.reset();
        if (!own_runtime_) return;
        own_runtime_->stop();
        // The last send can end on the network thread itself; it then winds down on its own.
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else if (thread_.joinable()) thread_.join();
    }

    // Without a runtime of the caller's, transfers get an io_context and a thread of their own.
    void start(std::optional<asio::any_io_executor> network, MultiHandle multi, ShareHandle share) {
        if (!network) {
            own_runtime_ = std::make_shared<asio::io_context>(1);
            network = own_runtime_->get_executor();
        }
        driver_ = std::make_shared<Driver>(*network, !own_runtime_, std::move(multi), std::move(share));
        if (own_runtime_) {
            thread_ = std::thread([runtime = own_runtime_] {
                auto work = asio::make_work_guard(*runtime);
                runtime->run();
            });
        }
    }

    const Client& client(bool verify) const { return verify ? client_ : insecure_client_; }
    Driver& driver() { return *driver_; }
    void settle() { driver_->settle(); }

private:
    Client client_;
    Client insecure_client_;
    std::shared_ptr<asio::io_context> own_runtime_;
    std::shared_ptr<Driver> driver_;
    std::thread thread_;
};

namespace {

// Runs `job(owned)` on a thread of its own; answers false (and leaves `owned` to the caller)
// when no thread can be started.
template <typename T, typename F>
bool run_detached(std::unique_ptr<T>& owned, F job) {
    T* raw = owned.get();
    try {
        std::thread([raw, job = std::move(job)]() mutable { job(std::unique_ptr<T>(raw)); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    (void)owned.release();
    return true;
}

// Hands the transfer to the network side; with the guard on, a host name is looked up first,
// off that side, and only an answer that passed is pinned for the connection.
void dispatch(std::unique_ptr<Transfer> t) {
    // Checked here, not left to libcurl: it would read "mailto:a@b" as the host "b" over http.
    if (t->url.scheme() != "http" && t->url.scheme() != "https") {
        return t->complete(std::unexpected(HttpError::request(
            fmt::format("Unsupported protocol: \"{}\" URLs cannot be sent, only http and https", t->url.scheme()))));
    }
    const auto& host = t->url.host_record();
    bool lookup = t->client->public_only && host && host->kind == url::HostKind::Domain;
    t->pinned.reset();
    if (!lookup) {
        Engine& engine = *t->engine;
        engine.driver().submit(std::move(t));
        return;
    }
    auto resolve = [](std::unique_ptr<Transfer> t) {
        const std::string& name = t->url.host_record()->text;
        auto answer = PublicOnlyResolver(t->client->address_test).resolve(name);
        if (!answer) {
            if (std::holds_alternative<BlockedAddress>(answer.error())) return t->complete(std::unexpected(HttpError::blocked_address()));
            return t->complete(std::unexpected(HttpError::connect(
                fmt::format("Couldn't resolve host name: {}", std::get<LookupError>(answer.error()).message))));
        }
        if (answer->empty()) {
            return t->complete(std::unexpected(
                HttpError::connect(fmt::format("Couldn't resolve host name: no addresses for `{}`", name))));
        }
        if (Clock::now() >= t->deadline) return t->complete(std::unexpected(HttpError::timeout()));
        std::uint16_t port = t->url.port_number().value_or(t->url.scheme() == "https" ? 443 : 80);
        std::string entry = fmt::format("{}:{}:", name, port);
        for (std::size_t i = 0; i < answer->size(); ++i) {
            const auto& a = (*answer)[i];
            if (i > 0) entry += ',';
            entry += a.is_v6() ? fmt::format("[{}]", a.to_string()) : a.to_string();
        }
        t->pinned = std::move(entry);
        Engine& engine = *t->engine;
        engine.driver().submit(std::move(t));
    };
    if (!run_detached(t, resolve)) {
        t->complete(std::unexpected(HttpError::connect("Couldn't resolve host name: could not start the lookup")));
    }
}

}  // namespace

curl_socket_t Driver::on_open(void* transfer, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(transfer);
    if (t.client->public_only) {
        // With the guard on, the last word on every connection: whatever led to an address,
        // a refused one is never connected to.
        if (auto ip_address = address_of(*address); !ip_address || t.client->address_test(*ip_address)) {
            t.blocked = true;
            return CURL_SOCKET_BAD;
        }
    }
    curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    Driver& driver = t.engine->driver();
    driver.forget(fd);  // a number libcurl closed behind our back
    Watch& w = driver.sockets_[fd];
    w.connection = true;
    return fd;
}

EasyHandle Driver::acquire() {
    if (!idle_.empty()) {
        EasyHandle easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
    }
    return EasyHandle(curl_easy_init());
}

void Driver::release(EasyHandle easy) {
    // libcurl 7.88 leaks the cookie-file list on reset unless it is cleared first; the jar
    // itself lives in the share and is not touched.
    curl_easy_setopt(easy.get(), CURLOPT_COOKIEFILE, nullptr);
    // Drops every pointer into the finished transfer; connections and cookies stay with the
    // multi handle and the share.
    curl_easy_reset(easy.get());
    idle_.push_back(std::move(easy));
}

void Driver::start_hop(std::unique_ptr<Transfer> t) {
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(t->deadline - Clock::now());
    if (remaining.count() <= 0) return t->complete(std::unexpected(HttpError::timeout()));
    EasyHandle easy = acquire();
    if (!easy) return t->complete(std::unexpected(HttpError::request("could not create a transfer")));
    t->easy = easy.get();
    configure(*t, remaining);
    CURL* key = easy.get();
    auto [slot, inserted] = active_.emplace(key, Active{std::move(easy), std::move(t)});
    CURLMcode added = curl_multi_add_handle(multi_.get(), key);
    if (added != CURLM_OK) {
        auto node = active_.extract(slot);
        release(std::move(node.mapped().easy));
        return node.mapped().transfer->complete(std::unexpected(HttpError::request(curl_multi_strerror(added))));
    }
}

void Driver::configure(Transfer& t, std::chrono::milliseconds remaining) {
    CURL* e = t.easy;
    t.body.clear();
    t.capped = false;
    t.blocked = false;
    t.hop_body = HopBody::Undecided;
    t.redirect_target.reset();
    t.error_buffer[0] = '\0';
    t.href = t.url.href(true);

    curl_easy_setopt(e, CURLOPT_URL, t.href.c_str());
    // Without this, a file: URL would read the local disk.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The URL is already in its standard form; libcurl must not squash "/../" again.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
    // Switches the cookie engine on; the cookies themselves are the share's.
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, accepted_encodings);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, t.client->verify_tls ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, t.client->verify_tls ? 2L : 0L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, on_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);

    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, on_open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
    t.resolve_list.reset();
    if (t.client->public_only) {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        if (t.pinned) {
            append(t.resolve_list, *t.pinned);
            curl_easy_setopt(e, CURLOPT_RESOLVE, t.resolve_list.get());
        }
    }

    // Headers in order, repeats kept. "Name;" is how libcurl sends an empty value ("Name:"
    // would remove the header), and a bare "Name:" removes one libcurl would add itself.
    t.header_list.reset();
    for (const auto& [name, value] : t.headers) {
        bool blank = value.find_first_not_of(" \t") == std::string::npos;
        append(t.header_list, blank ? name + ";" : name + ": " + value);
    }
    const bool has_content_type = has_header(t.headers, "Content-Type");
    if (!has_header(t.headers, "Accept")) append(t.header_list, "Accept:");
    // A server that never answers "100 Continue" would stall large bodies for a second.
    if (!has_header(t.headers, "Expect")) append(t.header_list, "Expect:");

    const bool is_post = t.method == "POST";
    t.mime.reset();
    // A HEAD goes out without a body whatever the request holds: libcurl sends none with it,
    // and a HEAD it does not know as its own would wait for a response body that never comes.
    const BodyMode mode = t.method == "HEAD" ? BodyMode::None : t.body_mode;
    switch (mode) {
        case BodyMode::None:
            if (t.method == "HEAD") {
                curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            } else if (is_post) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
                if (!has_content_type) append(t.header_list, "Content-Type:");
            } else {
                curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            }
            break;
        case BodyMode::Bytes:
        case BodyMode::Form:
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.payload.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.payload.size()));
            if (t.body_mode == BodyMode::Bytes && !has_content_type) {
                // libcurl would otherwise label the bytes as a URL-encoded form.
                append(t.header_list, t.content_type ? "Content-Type: " + *t.content_type : std::string("Content-Type:"));
            }
            break;
        case BodyMode::Multipart: {
            t.mime.reset(curl_mime_init(e));
            for (auto& part : t.parts) {
                curl_mimepart* p = curl_mime_addpart(t.mime.get());
                if (auto* text = std::get_if<TextPart>(&part)) {
                    curl_mime_name(p, text->key.c_str());
                    curl_mime_data(p, text->value.data(), text->value.size());
                } else {
                    auto& file = std::get<FilePart>(part);
                    file.offset = 0;
                    curl_mime_name(p, file.key.c_str());
                    curl_mime_data_cb(p, file.size, read_file_part, seek_file_part, nullptr, &file);
                    if (file.file_name) curl_mime_filename(p, file.file_name->c_str());
                    curl_mime_type(p, file.media_type.c_str());
                }
            }
            curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime.get());
            break;
        }
    }
    // POST stays libcurl's own POST, so that a 301-303 answer turns it into a GET without a
    // body; a bodiless GET and HEAD are libcurl's own too. Every other method, and a GET with
    // a body, is named as given.
    const bool own_method = is_post || t.method == "HEAD" || (t.method == "GET" && mode == BodyMode::None);
    if (!own_method) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list.get());
}

void Driver::finish_hop(CURL* easy, CURLcode code) {
    auto node = active_.extract(easy);
    EasyHandle handle = std::move(node.mapped().easy);
    std::unique_ptr<Transfer> t = std::move(node.mapped().transfer);
    curl_multi_remove_handle(multi_.get(), easy);
    if (!t->settles) unsettled_completion_ = true;

    const bool received = code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->capped);
    if (t->blocked || !received) {
        HttpError error = classify(*t, code);
        release(std::move(handle));
        return t->complete(std::unexpected(std::move(error)));
    }
    if (t->hop_body == HopBody::Undecided) decide_hop(*t);
    if (t->redirect_target) {
        switch (t->client->redirects(*t->redirect_target, t->redirects_followed)) {
            case RedirectVerdict::Blocked:
                release(std::move(handle));
                return t->complete(std::unexpected(HttpError::blocked_address()));
            case RedirectVerdict::TooMany:
                release(std::move(handle));
                return t->complete(std::unexpected(HttpError::request(fmt::format(
                    "Number of redirects hit maximum amount: Maximum ({}) redirects followed", max_redirects))));
            case RedirectVerdict::Follow: {
                long status = status_of(easy);
                url::Url target = std::move(*t->redirect_target);
                release(std::move(handle));
                follow(*t, status, std::move(target));
                return dispatch(std::move(t));
            }
            case RedirectVerdict::Stop: break;
        }
    }
    HttpResponse response;
    response.status = status_of(easy);
    response.status_text = std::string(reason_phrase(response.status));
    response.headers = response_headers(easy);
    response.body = std::move(t->body);
    response.size_bytes = response.body.size();
    response.time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->started).count());
    release(std::move(handle));
    t->complete(std::move(response));
}

namespace {

// Form-data fields in order; the first failing field ends the form.
std::expected<std::vector<Part>, HttpError> open_parts(const std::vector<MultipartField>& fields,
                                                       bool refuse_local_files) {
    std::vector<Part> parts;
    parts.reserve(fields.size());
    for (const auto& field : fields) {
        if (const auto* text = std::get_if<MultipartField::Text>(&field.field)) {
            parts.emplace_back(TextPart{text->key, text->value});
            continue;
        }
        const auto& file = std::get<MultipartField::File>(field.field);
        if (refuse_local_files) return std::unexpected(HttpError::local_file(file.key));
        if (text::trim_white_space(file.src).empty()) {
            return std::unexpected(HttpError::file(file.key, file.src, "no file chosen"));
        }
        if (file.src.find('\0') != std::string::npos) {
            return std::unexpected(HttpError::file(file.key, file.src, "the path contains a NUL byte"));
        }
        int fd = ::open(file.src.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(HttpError::file(file.key, file.src, os_error_text(errno)));
        FilePart part{.key = file.key, .src = file.src, .fd = FileDescriptor(fd)};
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) part.size = info.st_size;
        if (auto name = file_name_of(file.src)) part.file_name = lossy_utf8(*name);
        part.media_type = std::string(media_type_for(file.src));
        parts.emplace_back(std::move(part));
    }
    return parts;
}

// Steps after the form is built: header checks, then the clock starts and the send goes out.
void send_prepared(std::unique_ptr<Transfer> t) {
    for (const auto& [name, value] : t->headers) {
        if (!is_token(name)) {
            return t->complete(std::unexpected(HttpError::request(fmt::format("invalid HTTP header name `{}`", printable(name)))));
        }
        if (!is_valid_header_value(value)) {
            return t->complete(std::unexpected(HttpError::request(fmt::format("invalid value for HTTP header `{}`", name))));
        }
    }
    t->started = Clock::now();
    t->deadline = t->started + t->client->timeout;
    dispatch(std::move(t));
}

}  // namespace

std::expected<HttpExecutor, HttpError> create_with_address_test(const HttpOptions& options, AddressTest test,
                                                                std::optional<asio::any_io_executor> network) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_ALL);
    if (global != CURLE_OK) return std::unexpected(HttpError::client(curl_easy_strerror(global)));

    MultiHandle multi(curl_multi_init());
    if (!multi) return std::unexpected(HttpError::client("could not create a transfer pool"));
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, connection_cache_size);
    ShareHandle share(curl_share_init());
    if (!share) return std::unexpected(HttpError::client("could not create the cookie jar"));
    for (curl_lock_data data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode rc = curl_share_setopt(share.get(), CURLSHOPT_SHARE, data); rc != CURLSHE_OK) {
            return std::unexpected(HttpError::client(curl_share_strerror(rc)));
        }
    }
    auto engine = std::make_shared<Engine>(options, test);
    try {
        engine->start(std::move(network), std::move(multi), std::move(share));
    } catch (const std::system_error& e) {
        return std::unexpected(HttpError::client(e.what()));
    }
    HttpExecutor executor;
    executor.engine_ = std::move(engine);
    executor.max_response_bytes_ = options.max_response_bytes;
    executor.block_private_addresses_ = options.block_private_addresses;
    executor.refuse_local_files_ = options.refuse_local_files;
    return executor;
}

}  // namespace detail

void HttpExecutor::settle() const { engine_->settle(); }

std::expected<HttpExecutor, HttpError> HttpExecutor::create(const HttpOptions& options) {
    return detail::create_with_address_test(options, is_private, std::nullopt);
}

std::expected<HttpExecutor, HttpError> HttpExecutor::create(const HttpOptions& options,
                                                            boost::asio::any_io_executor network) {
    return detail::create_with_address_test(options, is_private, std::move(network));
}

void HttpExecutor::start(PreparedRequest request, bool verify, detail::Completion done) const {
    start_send(std::move(request), verify, std::move(done), false);
}

void HttpExecutor::start_send(PreparedRequest request, bool verify, detail::Completion done, bool settles) const {
    using namespace detail;
    if (!is_token(request.method)) return done(std::unexpected(HttpError::invalid_method(request.method)));
    auto parsed = url::parse(request.url);
    if (!parsed) return done(std::unexpected(HttpError::invalid_url(request.url, parsed.error().message)));
    const Client& client = engine_->client(verify);
    if (block_private_addresses_ && is_blocked_url(*parsed, client.address_test)) {
        return done(std::unexpected(HttpError::blocked_address()));
    }

    auto t = std::make_unique<Transfer>();
    t->engine = engine_;
    t->client = &client;
    t->done = std::move(done);
    t->settles = settles;
    t->cap = max_response_bytes_;
    t->method = std::move(request.method);
    t->url = std::move(*parsed);
    t->headers = std::move(request.headers);

    const std::vector<MultipartField>* fields = nullptr;
    std::visit(
        [&](auto& body) {
            using K = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<K, PreparedBody::Bytes>) {
                t->body_mode = BodyMode::Bytes;
                t->payload = std::move(body.content);
                t->content_type = std::move(body.content_type);
            } else if constexpr (std::is_same_v<K, PreparedBody::Form>) {
                t->body_mode = BodyMode::Form;
                t->payload = url::form_encode(body.pairs);
            } else if constexpr (std::is_same_v<K, PreparedBody::Multipart>) {
                t->body_mode = BodyMode::Multipart;
                // libcurl sets the multipart Content-Type with its boundary; any other would
                // leave the server unable to split the parts.
                remove_headers(t->headers, {"Content-Type"});
                fields = &body.fields;
            }
        },
        request.body.kind);

    if (!fields) return send_prepared(std::move(t));

    bool opens_files = !refuse_local_files_ && std::any_of(fields->begin(), fields->end(), [](const MultipartField& f) {
                           return std::holds_alternative<MultipartField::File>(f.field);
                       });
    if (!opens_files) {
        auto parts = open_parts(*fields, refuse_local_files_);
        if (!parts) return t->complete(std::unexpected(std::move(parts.error())));
        t->parts = std::move(*parts);
        return send_prepared(std::move(t));
    }
    // Opening files may block (a slow or remote disk): it happens off the caller's thread.
    auto open_then_send = [fields = *fields](std::unique_ptr<Transfer> t) {
        auto parts = open_parts(fields, false);
        if (!parts) return t->complete(std::unexpected(std::move(parts.error())));
        t->parts = std::move(*parts);
        send_prepared(std::move(t));
    };
    if (!run_detached(t, std::move(open_then_send))) {
        const auto& first_file = *std::find_if(fields->begin(), fields->end(), [](const MultipartField& f) {
            return std::holds_alternative<MultipartField::File>(f.field);
        });
        const auto& file = std::get<MultipartField::File>(first_file.field);
        t->complete(std::unexpected(HttpError::file(file.key, file.src, "background task failed")));
    }
}

}  // namespace quorvane::http
