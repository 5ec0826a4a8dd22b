// A small HTTP/1.1 server on 127.0.0.1 for the tests of script sends and runs. It answers every
// request with one fixed response, optionally after a pause, and keeps what it received; or it
// hands each connection to a function of the test's, for answers no fixed response gives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::scripting::support {

struct ReceivedRequest {
    std::string method;
    std::string target;
    // Names lower-cased, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key == name) return &value;
        }
        return nullptr;
    }
};

class LoopbackServer {
public:
    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::chrono::milliseconds delay{0};
    };

    // Serves each connection with `serve`, on a thread of its own; the connection is closed
    // when `serve` returns, or shut down when the server goes.
    explicit LoopbackServer(std::function<void(int connection)> serve) : serve_(std::move(serve)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 128);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { accept_all(); });
    }

    // Answers every request on every connection with `reply`.
    explicit LoopbackServer(Reply reply)
        : LoopbackServer([this, reply = std::move(reply)](int connection) { answer(connection, reply); }) {}

    ~LoopbackServer() {
        // Shutting the listener down wakes the blocked accept.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        {
            // Kept-alive connections would hold their workers in recv().
            std::lock_guard lock(mutex_);
            for (int connection : connections_) ::shutdown(connection, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    std::vector<ReceivedRequest> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Connections taken so far.
    std::size_t accepted() const { return accepted_; }

private:
    void accept_all() {
        for (;;) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            ++accepted_;
            std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            workers_.emplace_back([this, connection] {
                serve_(connection);
                // The descriptor leaves the list before it is closed, so that the destructor
                // never shuts down a number the system has given to someone else.
                std::lock_guard lock(mutex_);
                std::erase(connections_, connection);
                ::close(connection);
            });
        }
    }

    void answer(int connection, const Reply& reply) {
        std::string data;
        char buffer[4096];
        for (;;) {
            std::size_t head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                ReceivedRequest request = parse_head(data.substr(0, head_end));
                std::size_t length = 0;
                if (const auto* value = request.header("content-length")) length = std::stoul(*value);
                while (data.size() < head_end + 4 + length) {
                    ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    data.append(buffer, static_cast<std::size_t>(n));
                }
                request.body = data.substr(head_end + 4, length);
                data.erase(0, head_end + 4 + length);
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(request);
                }
                if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
                std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
                for (const auto& [key, value] : reply.headers) response += key + ": " + value + "\r\n";
                response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
                if (::send(connection, response.data(), response.size(), MSG_NOSIGNAL) < 0) return;
                continue;
            }
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }

    static ReceivedRequest parse_head(const std::string& head) {
        ReceivedRequest request;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        std::size_t space = first.find(' ');
        request.method = first.substr(0, space);
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
        while (at < head.size()) {
            std::size_t end = head.find("\r\n", at);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(at, end - at);
            std::size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(std::move(name), std::move(value));
            at = end + 2;
        }
        return request;
    }

    std::function<void(int connection)> serve_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> connections_;
    std::vector<ReceivedRequest> received_;
};

}  // namespace quorvane::scripting::support
