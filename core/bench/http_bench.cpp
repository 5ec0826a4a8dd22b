// 2,000 small GET requests to a loopback keep-alive server, awaited one after another: through
// the executor (its network thread: two thread hand-offs per send), through the CurlDriver on
// the caller's own runtime (what a client of the driver pays), and through one bare libcurl
// handle. The driver should stay within 1.3x of the bare loop.
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <curl/curl.h>

#include "http/curl_driver.h"
#include "http/executor.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Each benchmark iteration sends this many requests, and the items counter is iterations times
// this, so items per second equals requests per second.
constexpr int requests_per_round = 2000;

// Answers every request on a kept-alive connection with a five-byte body.
class KeepAliveServer {
public:
    // Port 0 lets the system pick a free port; the constructor reads it back right after so that
    // url() can name it.
    KeepAliveServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    ~KeepAliveServer() {
        // Shutdown order: the flag first, so the accept loop stops at its next wake-up; then the
        // served sockets are shut down, so each blocked read in serve() fails and its thread
        // returns; then a throwaway connection unblocks accept(); and only then are the threads
        // joined.
        stopping_ = true;
        {
            // Taken because accept_loop appends to sockets_ and connections_ from its own thread.
            std::lock_guard lock(mutex_);
            for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        // A failed wake-up connection is ignored, so the destructor never throws.
        try {
            asio::io_context io;
            tcp::socket wake(io);
            wake.connect(acceptor_.local_endpoint());
        } catch (const std::exception&) {
        }
        accept_thread_.join();
        for (auto& t : connections_) t.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/small"; }

private:
    void accept_loop() {
        for (;;) {
            tcp::socket socket(io_);
            beast::error_code ec;
            acceptor_.accept(socket, ec);
            // The flag is checked before the error, so the wake-up connection from the destructor
            // ends the loop instead of being served.
            if (stopping_) return;
            if (ec) continue;
            std::lock_guard lock(mutex_);
            // The native handle is recorded before the socket is moved into its thread, so the
            // destructor can still shut it down.
            sockets_.push_back(socket.native_handle());
            connections_.emplace_back([s = std::move(socket)]() mutable { serve(s); });
        }
    }

    // The flat_buffer lives across loop turns, so bytes read past one request are kept for the
    // next. Any read or write error, including the peer closing or a shutdown from the destructor,
    // ends the connection.
    static void serve(tcp::socket& socket) {
        // Content-Length lets the client find the end of the body and keep the connection alive
        // for the next request.
        static constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request<beast::http::string_body> request;
            beast::error_code ec;
            beast::http::read(socket, buffer, request, ec);
            if (ec) return;
            asio::write(socket, asio::buffer(reply), ec);
            if (ec) return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> connections_;
    std::thread accept_thread_;
};

KeepAliveServer& server() {
    // A function-local static: one server for all benchmarks, started on first use and destroyed
    // at program exit.
    static KeepAliveServer instance;
    return instance;
}

// One round: the requests one after another, each awaited by a coroutine on `io`.
int send_round(const quorvane::http::HttpExecutor& executor, asio::io_context& io, const std::string& url) {
    int failures = 0;
    // The coroutine captures failures by reference. This is only correct because io.run() below
    // blocks until the coroutine has finished.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < requests_per_round; ++i) {
                // Named, not braced inside the co_await: GCC 12 destroys such a temporary twice.
                quorvane::http::PreparedRequest request{.method = "GET", .url = url};
                // Each request is awaited before the next one is built, so only one request is
                // ever in flight.
                auto result = co_await executor.execute(std::move(request), asio::use_awaitable);
                if (!result || result->body != "hello") ++failures;
            }
        },
        asio::detached);
    // The previous round's run() left io stopped; without restart() the second round's run() would
    // return at once.
    io.restart();
    io.run();
    return failures;
}

// As the application sends: the executor's network thread does the transfers.
void BM_Executor(benchmark::State& state) {
    asio::io_context io;
    auto executor = quorvane::http::HttpExecutor::create({});
    const std::string url = server().url();
    for (auto _ : state) {
        if (send_round(*executor, io, url) > 0) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * requests_per_round);
}
BENCHMARK(BM_Executor)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl write callback: it appends size*count bytes and reports that same count, since a smaller
// return makes libcurl abort the transfer.
size_t keep_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_BareCurlSmallGets(benchmark::State& state) {
    curl_global_init(CURL_GLOBAL_ALL);
    CURL* curl = curl_easy_init();
    const std::string url = server().url();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with other
    // threads, such as the server's.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The same easy handle is reused, so libcurl can keep the connection alive between performs.
    for (auto _ : state) {
        int failures = 0;
        for (int i = 0; i < requests_per_round; ++i) {
            // Cleared so that the check sees only this response's body.
            body.clear();
            if (curl_easy_perform(curl) != CURLE_OK || body != "hello") ++failures;
        }
        if (failures > 0) state.SkipWithError("a request failed");
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * requests_per_round);
}
BENCHMARK(BM_BareCurlSmallGets)->Unit(benchmark::kMillisecond)->UseRealTime();

// One easy handle through a CurlDriver on the caller's io_context, each GET submitted from the
// previous one's callback.
void BM_DriverOnCallersRuntime(benchmark::State& state) {
    namespace http = quorvane::http;
    asio::io_context io;
    auto driver = http::CurlDriver::create(io.get_executor());
    auto easy = http::make_easy();
    const std::string url = server().url();
    std::string body;
    // The && chain stops at the first option that fails to set.
    bool set = driver && easy && http::set_option(easy->get(), CURLOPT_URL, url) &&
               http::set_option(easy->get(), CURLOPT_WRITEFUNCTION, &keep_body) &&
               http::set_option(easy->get(), CURLOPT_WRITEDATA, &body) &&
               http::set_option(easy->get(), CURLOPT_NOSIGNAL, 1L);
    if (!set) return state.SkipWithError("could not set up the driver");
    // The handle lives outside the chain: each iteration moves it into next, and the last call
    // hands it back.
    http::EasyHandle handle = std::move(*easy);
    int failures = 0;
    int left = 0;
    // left counts the GETs still to send and is tested before it is decremented. For example, with
    // left = 2000, submissions happen at 2000 down to 1 (2000 GETs), and the call that sees 0
    // stores the handle and ends the chain.
    std::function<void(http::EasyHandle)> next = [&](http::EasyHandle h) {
        if (left-- == 0) {
            handle = std::move(h);
            return;
        }
        body.clear();
        // The completion callback calls next with the returned handle, so each GET is submitted
        // from the previous one's callback; io.run() returns once the chain stops submitting.
        driver->submit(std::move(h), [&](http::EasyHandle h, http::CurlDriver::Result result) {
            if (!result || *result != CURLE_OK || body != "hello") ++failures;
            next(std::move(h));
        });
    };
    for (auto _ : state) {
        left = requests_per_round;
        next(std::move(handle));
        io.restart();
        io.run();
        if (failures > 0) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(state.iterations() * requests_per_round);
}
BENCHMARK(BM_DriverOnCallersRuntime)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

