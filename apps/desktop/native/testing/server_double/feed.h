// The double's change feed: "GET /api/v1/ws?token=<access token>" upgraded to a WebSocket for a
// valid token (401 otherwise; refuse the handshake with any status through
// `ServerDouble::fail("GET", "/api/v1/ws", status)`). The test then speaks to every open
// connection through the hub:
//
//   server->feed().wait_connected(1);
//   server->feed().send_text(R"({"type":"changed","kind":"project","id":"…"})");
//   server->feed().close_all();   // a close frame      server->feed().drop_all();  // abruptly
//
// With `notify_changes(true)` every document written through the API is announced to every
// connection ({"type":"changed","kind":"project"|"environment","id","workspaceId"}).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::testing {

class ServerDouble;

class FeedHub {
public:
    struct Connection;

    void send_text(std::string text);
    void send_binary(std::string bytes);
    // A close frame to every connection.
    void close_all();
    // Every connection's socket closed without a closing handshake.
    void drop_all();
    // Connections stop answering pings and sending anything (a dead peer that keeps the socket).
    void go_silent(bool silent);

    std::size_t open_connections() const;
    // Handshakes accepted since the start.
    std::size_t accepted() const;
    // Blocks until `count` handshakes were accepted in all (false after `limit`, which is as
    // generous as the tests' own waits).
    bool wait_accepted(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The tokens the handshakes carried, in order (accepted or refused).
    std::vector<std::string> tokens() const;

    void notify_changes(bool on);
    bool notifying() const;
    // {"type":"changed",…} for a written document, when notifying.
    void document_changed(const std::string& kind_path, const std::string& id, const std::string& workspace_id);

    // Used by the route.
    void add(std::shared_ptr<Connection> connection);
    void remove(const std::shared_ptr<Connection>& connection);
    void attempted(std::string token);
    bool silent() const;

private:
    void each(const std::function<void(Connection&)>& action);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::size_t accepted_ = 0;
    std::vector<std::string> tokens_;
    bool notify_ = false;
    bool silent_ = false;
};

}  // namespace quorvane::testing
