/*
 * Runs a loopback HTTP/1.1 test server. The constructor binds an ephemeral port and can load a TLS
 * identity, then starts an acceptor thread running State::accept_loop. Each accepted connection
 * gets its own thread, which parses requests with Beast, records them, asks the handler for a
 * Reply and writes it back, either delayed or paced byte by byte. All threads share State through
 * a shared_ptr, and its mutex guards the recorded requests, counters, thread list and open
 * descriptors. The destructor sets stopping, shuts down live sockets, wakes sleeping writers and
 * the blocked accept, then joins every thread.
 */
#include "loopback_server.h"

#include <sys/socket.h>

#include <limits>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "http/detail/wire.h"

namespace quorvane::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Name matching ignores case, and the first match wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (detail::iequals(n, name)) return v;
    }
    return std::nullopt;
}

// Repeated headers come back as separate values in arrival order; the result is empty when nothing
// matches.
std::vector<std::string> ReceivedRequest::header_values(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
        if (detail::iequals(n, name)) out.push_back(v);
    }
    return out;
}

// Issues a throwaway P-256 certificate that signs itself. It is valid from an hour before now to a
// day after, and its SAN covers localhost and 127.0.0.1. The certificate and key are returned as
// PEM strings, and the OpenSSL objects are freed.
TlsIdentity TlsIdentity::self_signed() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field is zero-based, so 2 means X.509 v3, which the subjectAltName extension
    // requires.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject because the certificate signs itself.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());

    // The bytes are copied out before BIO_free, because data points into the BIO's own storage.
    auto to_pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return pem;
    };
    TlsIdentity identity;
    identity.certificate_pem = to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
    identity.private_key_pem = to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

struct LoopbackServer::State {
    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<asio::ssl::context> ssl;

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::vector<ReceivedRequest> requests;
    std::size_t connections = 0;
    std::size_t replies = 0;
    std::vector<std::thread> threads;
    // Descriptors of live connections, kept so the destructor can shut them down and unblock
    // threads stuck in a read.
    std::vector<int> open_sockets;

    // Sleeps unless the server stops first; answers false when it stops.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns true when stopping became set, so a full sleep yields
        // true.
        return !stop_signal.wait_for(lock, d, [&] { return stopping; });
    }

    template <typename Stream>
    bool write_reply(Stream& stream, const ReceivedRequest& request, const Reply& reply) {
        // A false result means the server is stopping, and the connection is dropped without a
        // reply.
        if (reply.delay.count() > 0 && !pause(reply.delay)) return false;
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, detail::reason_phrase(reply.status));
        bool has_length = false;
        for (const auto& [name, value] : reply.headers) {
            head += fmt::format("{}: {}\r\n", name, value);
            has_length = has_length || detail::iequals(name, "Content-Length");
        }
        // The length comes from the body unless the handler set one. For example, the body "hello"
        // adds Content-Length: 5, while a header supplied by the handler is sent unchanged.
        if (!has_length) head += fmt::format("Content-Length: {}\r\n", reply.body.size());
        head += "\r\n";
        // A HEAD reply keeps the Content-Length of the full body but never sends the body.
        const bool with_body = request.method != "HEAD";
        beast::error_code ec;
        // Without pacing, the head and body go out in a single write.
        if (reply.body_pace.count() == 0) {
            if (with_body) head += reply.body;
            asio::write(stream, asio::buffer(head), ec);
            return !ec;
        }
        asio::write(stream, asio::buffer(head), ec);
        // Paced bodies go out one byte per pause, so a 3-byte body at 100 ms takes about 300 ms.
        // Stopping aborts mid-body.
        for (std::size_t i = 0; with_body && !ec && i < reply.body.size(); ++i) {
            if (!pause(reply.body_pace)) return false;
            asio::write(stream, asio::buffer(reply.body.data() + i, 1), ec);
        }
        return !ec;
    }

    template <typename Stream>
    void serve(Stream& stream) {
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request_parser<beast::http::string_body> parser;
            // The limit is lifted so large uploads are not rejected by the parser's default body
            // limit.
            parser.body_limit(std::numeric_limits<std::uint64_t>::max());
            beast::error_code ec;
            // The buffer outlives each parser, so bytes read past one request stay available for
            // the next pipelined one.
            beast::http::read(stream, buffer, parser, ec);
            if (ec) return;
            const auto& message = parser.get();
            ReceivedRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
            request.body = message.body();
            {
                std::lock_guard lock(mutex);
                // The request is recorded before the handler runs, so requests() shows it even if
                // the reply never completes.
                requests.push_back(request);
            }
            Reply reply = handler(request);
            if (!write_reply(stream, request, reply)) return;
            {
                std::lock_guard lock(mutex);
                ++replies;
            }
            // The connection ends after this reply when the request did not ask for keep-alive.
            if (!message.keep_alive()) return;
        }
    }

    void connection(tcp::socket socket) {
        // The descriptor leaves the list while the socket still holds it, so that the
        // destructor never shuts down a number the system has given to someone else.
        const int fd = socket.native_handle();
        auto forget = [&] {
            std::lock_guard lock(mutex);
            std::erase(open_sockets, fd);
        };
        if (ssl) {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *ssl);
            beast::error_code ec;
            stream.handshake(asio::ssl::stream_base::server, ec);
            // A failed handshake skips serve, and the stream closes the socket when it goes out of
            // scope.
            if (!ec) serve(stream);
            forget();
        } else {
            serve(socket);
            forget();
        }
    }

    void accept_loop() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code ec;
            acceptor.accept(socket, ec);
            // Checking stopping and registering the descriptor under the same lock as the
            // destructor's shutdown loop means the two cannot miss each other. Either the
            // destructor shuts this socket down, or this loop returns.
            std::lock_guard lock(mutex);
            if (stopping) return;
            // Failed accepts are retried until stopping is seen.
            if (ec) continue;
            ++connections;
            open_sockets.push_back(socket.native_handle());
            threads.emplace_back([this, s = std::move(socket)]() mutable { connection(std::move(s)); });
        }
    }
};

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsIdentity> tls, const std::string& address)
    : state_(std::make_shared<State>()), tls_(tls.has_value()) {
    state_->handler = std::move(handler);
    if (tls) {
        state_->ssl.emplace(asio::ssl::context::tls_server);
        state_->ssl->use_certificate_chain(asio::buffer(tls->certificate_pem));
        state_->ssl->use_private_key(asio::buffer(tls->private_key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose, and the chosen port is read back after listen.
    tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();
    // IPv6 hosts are bracketed, for example "::1" on port 40000 gives "[::1]:40000".
    authority_ = endpoint.address().is_v6() ? fmt::format("[{}]:{}", address, port_) : fmt::format("{}:{}", address, port_);
    // The thread holds its own shared_ptr copy of State.
    acceptor_thread_ = std::thread([state = state_] { state->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (int fd : state_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    }
    state_->stop_signal.notify_all();
    // Wakes the blocked accept with a connection of our own.
    try {
        asio::io_context io;
        tcp::socket wake(io);
        wake.connect(state_->acceptor.local_endpoint());
    } catch (const std::exception&) {
    }
    // The acceptor is joined before the swap, so no connection thread can be added afterwards and
    // missed.
    acceptor_thread_.join();
    {
        std::lock_guard lock(state_->mutex);
        threads.swap(state_->threads);
    }
    for (auto& t : threads) t.join();
}

std::size_t LoopbackServer::replies() const {
    std::lock_guard lock(state_->mutex);
    return state_->replies;
}

std::string LoopbackServer::url(std::string_view path) const {
    return fmt::format("{}://{}{}", tls_ ? "https" : "http", authority_, path);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy, so callers get a snapshot that later requests do not change.
    return state_->requests;
}

std::size_t LoopbackServer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

}  // namespace quorvane::http::testing
