#include "http/curl_driver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quorvane::http {

namespace asio = boost::asio;

namespace detail {

using Clock = std::chrono::steady_clock;

// The loop behind a CurlDriver. libcurl says through two callbacks what it waits for: which
// sockets to watch for reading or writing (on_socket), and when to be called back if nothing
// happens (on_timer). The loop turns each into an Asio wait on the strand, and each wait that
// ends into one curl_multi_socket_action call; transfers that libcurl reports done then go back
// to their owners. Handlers hold the loop weakly: one that runs after the loop is gone does
// nothing.
//
// Two savings keep a send on a kept-alive connection cheap (each is a system call or two per
// send): a connection's socket stays registered with the runtime between transfers until
// libcurl closes it (on_close), and the timer is moved only when libcurl wants it earlier.
class DriverLoop : public std::enable_shared_from_this<DriverLoop> {
public:
    DriverLoop(asio::any_io_executor runtime, MultiHandle multi, ShareHandle share)
        : strand_(asio::make_strand(std::move(runtime))), timer_(strand_), share_(std::move(share)), multi_(std::move(multi)) {}

    ~DriverLoop() {
        abandon();
        // Closes the cached connections (through on_close, which needs the loop whole), which
        // may still refer to the share: the share goes last.
        multi_.reset();
        share_.reset();
        for (auto& [fd, watch] : sockets_) {
            if (watch.descriptor) (void)watch.descriptor->release();
        }
    }

    std::expected<void, CurlError> start(long max_connections, long max_total_connections) {
        CURLM* m = multi_.get();
        if (auto set = set_option(m, CURLMOPT_SOCKETFUNCTION, &on_socket, "SOCKETFUNCTION"); !set) return set;
        if (auto set = set_option(m, CURLMOPT_SOCKETDATA, this, "SOCKETDATA"); !set) return set;
        if (auto set = set_option(m, CURLMOPT_TIMERFUNCTION, &on_timer, "TIMERFUNCTION"); !set) return set;
        if (auto set = set_option(m, CURLMOPT_TIMERDATA, this, "TIMERDATA"); !set) return set;
        if (auto set = set_option(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_total_connections, "MAX_TOTAL_CONNECTIONS"); !set) {
            return set;
        }
        return set_option(m, CURLMOPT_MAXCONNECTS, max_connections, "MAXCONNECTS");
    }

    const CurlDriver::Strand& strand() const { return strand_; }
    CURLSH* share() const { return share_.get(); }

    void add(EasyHandle easy, CurlDriver::Finished finished, CurlDriver::ConnectCheck may_connect) {
        CURL* key = easy.get();
        auto [slot, inserted] =
            active_.try_emplace(key, Active{this, std::move(easy), std::move(finished), std::move(may_connect)});
        assert(inserted && "an easy handle is submitted twice");
        auto started = [&]() -> std::expected<void, CurlError> {
            // Every connection socket is made and closed here, so that the loop knows which
            // numbers libcurl will close through on_close.
            if (auto set = set_option(key, CURLOPT_OPENSOCKETFUNCTION, &on_open); !set) return set;
            if (auto set = set_option(key, CURLOPT_OPENSOCKETDATA, &slot->second); !set) return set;
            if (auto set = set_option(key, CURLOPT_CLOSESOCKETFUNCTION, &on_close); !set) return set;
            if (auto set = set_option(key, CURLOPT_CLOSESOCKETDATA, this); !set) return set;
            if (CURLMcode added = curl_multi_add_handle(multi_.get(), key); added != CURLM_OK) {
                return std::unexpected(CurlError::start(curl_multi_strerror(added)));
            }
            return {};
        }();
        if (!started) finish(slot, std::unexpected(std::move(started.error())));
        if (std::exchange(now_wanted_, false)) act(CURL_SOCKET_TIMEOUT, 0);
    }

    // The transfers in flight leave the multi handle, and their `finished` goes without being
    // called. What that frees may own this loop's last driver: the caller keeps the loop.
    void abandon() {
        ActiveMap abandoned;
        abandoned.swap(active_);
        for (auto& [easy, active] : abandoned) (void)curl_multi_remove_handle(multi_.get(), easy);
    }

private:
    struct Active {
        DriverLoop* loop;
        EasyHandle easy;
        CurlDriver::Finished finished;
        CurlDriver::ConnectCheck may_connect;
    };
    using ActiveMap = std::unordered_map<CURL*, Active>;

    // One socket libcurl asked to watch, or a connection socket it made. `id` tells a wait on
    // this socket from one on an earlier socket that had the same number.
    struct Watch {
        std::optional<asio::posix::stream_descriptor> descriptor;  // once libcurl wants it watched
        std::uint64_t id = 0;
        bool connection = false;  // made by on_open: closed through on_close
        int wanted = 0;           // CURL_POLL_IN and/or CURL_POLL_OUT
        bool reading = false;
        bool writing = false;
    };

    // Callbacks from inside libcurl's calls: nothing may throw through them.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) noexcept {
        auto& loop = *static_cast<DriverLoop*>(self);
        try {
            if (what == CURL_POLL_REMOVE) loop.unwatch(fd);
            else loop.watch(fd, what);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    static int on_timer(CURLM*, long timeout_ms, void* self) noexcept {
        auto& loop = *static_cast<DriverLoop*>(self);
        try {
            loop.set_timer(timeout_ms);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    static curl_socket_t on_open(void* data, curlsocktype, curl_sockaddr* address) noexcept {
        auto& active = *static_cast<Active*>(data);
        if (active.may_connect && !active.may_connect(*address)) return CURL_SOCKET_BAD;
        curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD) return fd;
        try {
            DriverLoop& loop = *active.loop;
            loop.forget(fd);  // a number closed behind the loop's back
            loop.sockets_[fd].connection = true;
            return fd;
        } catch (...) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
    }

    static int on_close(void* self, curl_socket_t fd) noexcept {
        static_cast<DriverLoop*>(self)->forget(fd);
        return ::close(fd);
    }

    void watch(curl_socket_t fd, int what) {
        Watch& w = sockets_[fd];
        if (!w.descriptor) {
            w.descriptor.emplace(strand_, fd);
            w.id = ++next_watch_id_;
        }
        w.wanted = what;
        if ((what & CURL_POLL_IN) && !w.reading) arm(fd, w, true);
        if ((what & CURL_POLL_OUT) && !w.writing) arm(fd, w, false);
    }

    // libcurl no longer waits on the socket. A connection stays registered (it is kept alive
    // for the next transfer); only its waits end. Any other socket is forgotten now: libcurl
    // closes those itself.
    void unwatch(curl_socket_t fd) {
        auto it = sockets_.find(fd);
        if (it == sockets_.end()) return;
        if (!it->second.connection) return forget(fd);
        Watch& w = it->second;
        w.wanted = 0;
        if ((w.reading || w.writing) && w.descriptor) w.descriptor->cancel();
    }

    void forget(curl_socket_t fd) noexcept {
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
            if (it == self->sockets_.end() || it->second.id != id) return;  // forgotten since
            (read ? it->second.reading : it->second.writing) = false;
            const int direction = read ? CURL_POLL_IN : CURL_POLL_OUT;
            if (ec != asio::error::operation_aborted && (it->second.wanted & direction)) {
                self->act(fd, (read ? CURL_CSELECT_IN : CURL_CSELECT_OUT) | (ec ? CURL_CSELECT_ERR : 0));
                it = self->sockets_.find(fd);
                if (it == self->sockets_.end() || it->second.id != id) return;
            }
            // libcurl may have changed or dropped the watch meanwhile; a readiness it still
            // wants is waited for again. That holds for a wait unwatch() cancelled too: libcurl
            // can drop a connection and take it back for the next transfer within one call,
            // before the cancelled wait has ended, and watch() saw that wait still pending.
            Watch& again = it->second;
            if ((again.wanted & direction) && !(read ? again.reading : again.writing)) self->arm(fd, again, read);
        });
    }

    // libcurl's timer: -1 stops it, 0 means "as soon as the libcurl call that asked has
    // returned" (libcurl must not be called from inside its own callbacks), anything else is a
    // deadline from now. The
    // Asio wait is moved only when the deadline comes earlier; a wait that ends before the
    // deadline waits again.
    void set_timer(long timeout_ms) {
        if (timeout_ms < 0) {
            deadline_.reset();
            stop_timer_when_idle();
            return;
        }
        if (timeout_ms == 0) {
            deadline_.reset();
            now_wanted_ = true;  // add() and act() see to it
            return;
        }
        deadline_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
        if (!timer_armed_ || *deadline_ < timer_.expiry()) arm_timer(*deadline_);
    }

    void arm_timer(Clock::time_point at) {
        timer_armed_ = true;
        timer_.expires_at(at);
        timer_.async_wait([weak = weak_from_this(), generation = ++timer_generation_](const boost::system::error_code&) {
            auto self = weak.lock();
            if (!self || generation != self->timer_generation_) return;  // moved or stopped since
            self->timer_armed_ = false;
            if (!self->deadline_) return;
            if (Clock::now() < *self->deadline_) return self->arm_timer(*self->deadline_);
            self->deadline_.reset();
            self->act(CURL_SOCKET_TIMEOUT, 0);
        });
    }

    // With nothing in flight and no deadline from libcurl, no wait is left behind, so that a
    // runtime of the caller's can run out of work. (libcurl usually drops its deadline while the
    // last transfer is still in flight, so finish() asks again.)
    void stop_timer_when_idle() {
        if (!active_.empty() || deadline_ || !timer_armed_) return;
        timer_armed_ = false;
        ++timer_generation_;
        timer_.cancel();
    }

    // Tells libcurl what happened, then hands back what has ended; and again for as long as
    // libcurl asks to be called "now".
    void act(curl_socket_t fd, int events) {
        socket_action(fd, events);
        while (std::exchange(now_wanted_, false)) socket_action(CURL_SOCKET_TIMEOUT, 0);
    }

    void socket_action(curl_socket_t fd, int events) {
        int running = 0;
        // An error here is a broken multi handle (a bug of ours): the transfers end as libcurl
        // reports them below, whatever it says.
        [[maybe_unused]] CURLMcode code = curl_multi_socket_action(multi_.get(), fd, events, &running);
        assert(code == CURLM_OK || code == CURLM_BAD_SOCKET);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURLcode result = message->data.result;
            auto slot = active_.find(message->easy_handle);
            assert(slot != active_.end() && "libcurl finished a transfer the driver does not know");
            if (slot == active_.end()) continue;
            finish(slot, result);
        }
    }

    // Takes the transfer out of the multi handle and hands it back.
    void finish(ActiveMap::iterator slot, CurlDriver::Result result) {
        auto node = active_.extract(slot);
        Active& active = node.mapped();
        CURL* easy = active.easy.get();
        (void)curl_multi_remove_handle(multi_.get(), easy);  // not in it when adding failed
        // The data point at this record and this loop; a handle used elsewhere must not call
        // them. Clearing can only succeed.
        [[maybe_unused]] bool cleared = set_option(easy, CURLOPT_OPENSOCKETFUNCTION, nullptr) &&
                                        set_option(easy, CURLOPT_OPENSOCKETDATA, nullptr) &&
                                        set_option(easy, CURLOPT_CLOSESOCKETFUNCTION, nullptr) &&
                                        set_option(easy, CURLOPT_CLOSESOCKETDATA, nullptr);
        assert(cleared);
        stop_timer_when_idle();
        std::move(active.finished)(std::move(active.easy), std::move(result));
    }

    CurlDriver::Strand strand_;
    asio::steady_timer timer_;
    std::optional<Clock::time_point> deadline_;  // libcurl's, when it wants one
    bool timer_armed_ = false;
    bool now_wanted_ = false;
    std::uint64_t timer_generation_ = 0;
    ShareHandle share_;
    MultiHandle multi_;
    std::unordered_map<curl_socket_t, Watch> sockets_;
    std::uint64_t next_watch_id_ = 0;
    ActiveMap active_;
};

// The loops of one runtime. When the runtime shuts down (its thread pool or io_context goes),
// Asio destroys the handlers still pending there without calling them; the transfers in flight
// on its loops go the same way. A transfer's `finished` often owns, through its caller, the very
// driver that runs it (a client waiting for its own request): left in the loop, that circle
// would never be freed.
class RuntimeLoops final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit RuntimeLoops(asio::execution_context& runtime) : service(runtime) {}

    void enlist(const std::shared_ptr<DriverLoop>& loop) {
        std::lock_guard lock(mutex_);
        std::erase_if(loops_, [](const std::weak_ptr<DriverLoop>& known) { return known.expired(); });
        loops_.push_back(loop);
    }

private:
    // No handler runs any more: the loops are touched from here alone.
    void shutdown() override {
        std::vector<std::shared_ptr<DriverLoop>> live;
        {
            std::lock_guard lock(mutex_);
            for (const auto& known : loops_) {
                if (auto loop = known.lock()) live.push_back(std::move(loop));
            }
            loops_.clear();
        }
        for (const auto& loop : live) loop->abandon();
        // A loop whose last driver an abandoned transfer held goes with `live`.
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<DriverLoop>> loops_;
};

}  // namespace detail

std::expected<CurlDriver, CurlError> CurlDriver::create(asio::any_io_executor runtime, Options options) {
    if (auto started = start_curl(); !started) return std::unexpected(std::move(started.error()));
    MultiHandle multi(curl_multi_init());
    if (!multi) return std::unexpected(CurlError::setup("a transfer pool"));
    ShareHandle share;
    if (options.share_cookies || options.share_tls_sessions) {
        share.reset(curl_share_init());
        if (!share) return std::unexpected(CurlError::setup("a cookie jar"));
        if (options.share_cookies) {
            if (auto set = set_option(share.get(), CURLSHOPT_SHARE, long{CURL_LOCK_DATA_COOKIE}, "SHARE cookies"); !set) {
                return std::unexpected(std::move(set.error()));
            }
        }
        if (options.share_tls_sessions) {
            if (auto set = set_option(share.get(), CURLSHOPT_SHARE, long{CURL_LOCK_DATA_SSL_SESSION}, "SHARE TLS sessions"); !set) {
                return std::unexpected(std::move(set.error()));
            }
        }
    }
    asio::execution_context& context = asio::query(runtime, asio::execution::context);
    auto loop = std::make_shared<detail::DriverLoop>(std::move(runtime), std::move(multi), std::move(share));
    if (auto started = loop->start(options.max_connections, options.max_total_connections); !started) return std::unexpected(std::move(started.error()));
    asio::use_service<detail::RuntimeLoops>(context).enlist(loop);
    return CurlDriver(std::move(loop));
}

const CurlDriver::Strand& CurlDriver::strand() const { return loop_->strand(); }

CURLSH* CurlDriver::share() const { return loop_->share(); }

void CurlDriver::submit(EasyHandle easy, Finished finished, ConnectCheck may_connect) const {
    asio::post(loop_->strand(), [loop = loop_, easy = std::move(easy), finished = std::move(finished),
                                 may_connect = std::move(may_connect)]() mutable {
        loop->add(std::move(easy), std::move(finished), std::move(may_connect));
    });
}

}  // namespace quorvane::http
