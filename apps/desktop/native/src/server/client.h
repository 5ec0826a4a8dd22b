// The client of one Quorvane server's API: the request pipeline every call goes through (a
// bearer token, one refresh and retry after a 401, the status checked against the server's
// error body, the answer read as its record), the token refresh with its lock, and the named
// calls.
//
// Two tokens exist. The refresh token lives only in the server's token store (the keyring) and
// is read from there whenever a new access token is needed; the access token lives only in
// memory here. A client starts without an access token; its first call obtains one.
//
// One client per server, shared: the session holds one reference and every running call keeps
// another, so a call in flight finishes on its client even after the session replaced it. Any
// number of calls run at once from any task; they share only the token lock, under which at most
// one refresh per client is in flight. A refresh, once started, runs to its end even when its
// caller is cancelled, and always stores the server's rotated refresh token: an abandoned
// refresh must not sign the user out.
//
// The client never follows redirects (a 3xx is a server error, so no token or body is replayed
// to another origin), and no error text carries a URL, a host, a port or a header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "json/json.h"
#include "server/tokens.h"
#include "server/types.h"
#include "support/async_mutex.h"

namespace quorvane::server {

enum class ApiClientErrorKind {
    NotSignedIn,
    SessionExpired,
    Unreachable,
    Conflict,
    NotFound,
    Forbidden,
    Server,
    TokenStore,
    Decode,
};

// A failed server call. `message` is the whole display text, built by the constructors below.
struct ApiClientError {
    ApiClientErrorKind kind;
    std::string message;
    // Server: the server's own code and message (either may be empty) and the HTTP status.
    std::string server_code;
    std::string server_message;
    std::uint16_t status = 0;
    // Conflict: the version the server holds.
    std::int64_t current_version = 0;

    static ApiClientError not_signed_in();
    static ApiClientError session_expired();
    static ApiClientError unreachable(std::string_view transport_text);
    static ApiClientError conflict(std::int64_t current_version);
    static ApiClientError not_found();
    static ApiClientError forbidden();
    static ApiClientError server(std::string_view code, std::string_view server_message, std::uint16_t status);
    static ApiClientError token_store(std::string_view text);
    static ApiClientError decode(std::string_view text);

    bool operator==(const ApiClientError&) const = default;
};

template <typename T>
using ApiResult = std::expected<T, ApiClientError>;

enum class Method { Get, Post, Put, Delete };

// A successful answer: its status and its whole body.
struct ApiAnswer {
    std::uint16_t status = 0;
    std::string body;
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    // From the start of connecting until the whole answer has been read.
    std::chrono::milliseconds total_timeout{30000};
    // A pooled connection idle for longer is closed rather than reused.
    std::chrono::seconds max_idle{4};
    // The most an answer's body may hold; a longer one ends the call as Decode and what was read
    // of it is freed. The largest real answers are whole documents and the lists of a
    // workspace's documents (a summary per document); a project of thousands of requests is a
    // few MiB, so 64 MiB leaves a wide margin while no server can make the application hold
    // more than that for one call.
    std::size_t max_answer_bytes = 64 * 1024 * 1024;
    // Certificate authorities trusted instead of the system's (PEM file); none: the system's.
    // Tests reach a server whose certificate comes from an authority of their own.
    std::optional<std::filesystem::path> ca_file;
};

namespace detail {
class Transport;
}

class ApiClient : public std::enable_shared_from_this<ApiClient> {
public:
    // The HTTP side runs on a strand of `network` (the application's runtime), which must
    // outlive the client; token-store calls run on `token_thread`. The only failure is an HTTP
    // client that cannot be built (Unreachable). Every trailing "/" of `base_url` is dropped;
    // nothing else is checked (the session validates URLs first).
    static ApiResult<std::shared_ptr<ApiClient>> create(std::string_view base_url, std::shared_ptr<TokenStore> tokens,
                                                        std::shared_ptr<TokenThread> token_thread,
                                                        boost::asio::any_io_executor network,
                                                        ClientOptions options = {});
    ~ApiClient();

    const std::string& base_url() const { return base_url_; }
    const std::shared_ptr<TokenStore>& tokens() const { return tokens_; }
    const std::shared_ptr<TokenThread>& token_thread() const { return token_thread_; }

    // Whether the token store holds a refresh token (its value is not kept), run on the token
    // thread. Signed in means exactly this.
    boost::asio::awaitable<std::expected<bool, TokenStoreError>> has_refresh_token() const;

    // ---- The pipeline ----

    // An authenticated call to `path` below the API root ("/me"): the bearer token, If-Match
    // with `if_match` in decimal when given, `body` as compact JSON when given. A 401 leads to
    // one refresh and one identical retry. Answers a 2xx answer, or the error for any other.
    boost::asio::awaitable<ApiResult<ApiAnswer>> send(Method method, std::string path,
                                                      std::optional<std::int64_t> if_match = std::nullopt,
                                                      std::optional<json::Value> body = std::nullopt);

    // `send`, then the whole body read as T (a record or a list of records of types.h).
    template <typename T>
    boost::asio::awaitable<ApiResult<T>> send_json(Method method, std::string path,
                                                   std::optional<std::int64_t> if_match = std::nullopt,
                                                   std::optional<json::Value> body = std::nullopt) {
        auto answer = co_await send(method, std::move(path), if_match, std::move(body));
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        co_return decode<T>(*answer);
    }

    // The access token to use now. With a held token that differs from `stale` (the one the
    // server refused, if any) that token; otherwise a refresh under the token lock.
    boost::asio::awaitable<ApiResult<std::string>> token_after(std::optional<std::string> stale);
    // A fresh access token even when one is held, unless another caller refreshed meanwhile.
    boost::asio::awaitable<ApiResult<std::string>> force_refresh();

    // The answer's body as T, or Decode with a text that names neither the URL nor the reader's
    // detail.
    template <typename T>
    static ApiResult<T> decode(const ApiAnswer& answer) {
        auto read = read_body<T>(answer.body);
        if (!read) return std::unexpected(decode_failure());
        return std::move(*read);
    }
    static ApiClientError decode_failure();

    // The error for an unsuccessful answer: its body read as an error body where it is one.
    static ApiClientError check_failure(std::uint16_t status, std::string_view body);

    // ---- Named calls ----

    // Exchanges a sign-in code for tokens (no bearer token, no refresh after a 401): stores the
    // refresh token, holds the access token, answers the user.
    boost::asio::awaitable<ApiResult<UserInfo>> exchange_code(std::string code);
    // Tells the server (when a refresh token is stored; its answer is ignored), drops the
    // access token and clears the token store.
    boost::asio::awaitable<ApiResult<void>> logout();

    boost::asio::awaitable<ApiResult<UserInfo>> me();
    boost::asio::awaitable<ApiResult<std::vector<Workspace>>> list_workspaces();
    boost::asio::awaitable<ApiResult<std::vector<DocSummary>>> list_docs(Uuid workspace_id, DocKind kind);
    boost::asio::awaitable<ApiResult<RemoteDoc>> get_doc(DocKind kind, Uuid id);
    boost::asio::awaitable<ApiResult<RemoteDoc>> create_doc(Uuid workspace_id, DocKind kind, json::Value doc);
    boost::asio::awaitable<ApiResult<RemoteDoc>> update_doc(DocKind kind, Uuid id, std::int64_t version,
                                                            json::Value doc);
    boost::asio::awaitable<ApiResult<void>> delete_doc(DocKind kind, Uuid id);
    boost::asio::awaitable<ApiResult<MovedProject>> move_project(Uuid project_id, std::int64_t version,
                                                                 Uuid workspace_id);

    // Workspaces, their members, the server's invitations and users. Texts go to the server as
    // given; an invited address travels form-encoded as one path segment.
    boost::asio::awaitable<ApiResult<Workspace>> create_workspace(std::string name);
    boost::asio::awaitable<ApiResult<void>> delete_workspace(Uuid workspace_id);
    boost::asio::awaitable<ApiResult<std::vector<Member>>> list_members(Uuid workspace_id);
    // Adds the user to the workspace with `role`, or changes their role there.
    boost::asio::awaitable<ApiResult<Member>> set_member_role(Uuid workspace_id, Uuid user_id, std::string role);
    boost::asio::awaitable<ApiResult<void>> remove_member(Uuid workspace_id, Uuid user_id);
    boost::asio::awaitable<ApiResult<std::vector<UserInfo>>> list_users();
    boost::asio::awaitable<ApiResult<std::vector<Invite>>> list_invites();
    boost::asio::awaitable<ApiResult<Invite>> create_invite(std::string email);
    boost::asio::awaitable<ApiResult<void>> delete_invite(std::string_view email);

    // Suites, their runs and schedules. Only an update sends a version.
    boost::asio::awaitable<ApiResult<std::vector<SuiteSummary>>> list_suites(Uuid project_id);
    boost::asio::awaitable<ApiResult<Suite>> get_suite(Uuid suite_id);
    boost::asio::awaitable<ApiResult<Suite>> create_suite(Uuid project_id, const SuiteInput& input);
    boost::asio::awaitable<ApiResult<Suite>> update_suite(Uuid suite_id, std::int64_t version,
                                                          const SuiteInput& input);
    boost::asio::awaitable<ApiResult<void>> delete_suite(Uuid suite_id);
    // Answers once the server has accepted the run; the run goes on there.
    boost::asio::awaitable<ApiResult<RunStarted>> run_suite(Uuid suite_id);
    boost::asio::awaitable<ApiResult<void>> send_test_email(Uuid suite_id);
    // One page of the suite's runs; `before` (a page's `next_before`) asks for the page after it.
    boost::asio::awaitable<ApiResult<RunsPage>> list_suite_runs(Uuid suite_id, std::optional<Uuid> before);
    boost::asio::awaitable<ApiResult<SuiteRun>> get_suite_run(Uuid run_id);
    boost::asio::awaitable<ApiResult<SchedulePreview>> preview_schedule(std::string schedule);

    // The change feed's URL: "https://" becomes "wss://", "http://" becomes "ws://", then
    // "/api/v1/ws?token=" and the token, percent-encoded.
    std::string ws_url(std::string_view access_token) const;
    // The browser sign-in page: below the base URL itself, not the API root.
    std::string login_url(std::string_view nonce, std::uint16_t port) const;

private:
    struct Request;
    ApiClient(std::string base_url, std::shared_ptr<TokenStore> tokens, std::shared_ptr<TokenThread> token_thread,
              std::unique_ptr<detail::Transport> transport);

    // `send` for a call without a result: any 2xx answer is done, its body unread.
    boost::asio::awaitable<ApiResult<void>> send_unread(Method method, std::string path,
                                                        std::optional<json::Value> body = std::nullopt);

    // One exchange with whatever status it has; a failed exchange is Unreachable.
    boost::asio::awaitable<ApiResult<ApiAnswer>> exchange(Method method, const std::string& path,
                                                          std::optional<std::string_view> access_token,
                                                          std::optional<std::int64_t> if_match,
                                                          const std::optional<std::string>& body);
    boost::asio::awaitable<std::expected<std::optional<std::string>, TokenStoreError>> load_refresh_token() const;
    boost::asio::awaitable<std::expected<void, TokenStoreError>> clear_refresh_token() const;
    // Saves a new refresh token on the token thread; TokenStore on failure.
    boost::asio::awaitable<ApiResult<void>> store_refresh_token(std::string token);
    // The refresh itself, under the lock it owns; runs detached from whoever waits for it.
    boost::asio::awaitable<ApiResult<std::string>> refresh(support::AsyncMutex::Guard lock);

    std::string base_url_;
    std::shared_ptr<TokenStore> tokens_;
    std::shared_ptr<TokenThread> token_thread_;
    std::unique_ptr<detail::Transport> transport_;
    support::AsyncMutex token_lock_;
    std::optional<std::string> access_token_;   // only under token_lock_
};

// The suite create and update body (all ten keys, sorted).
json::Value suite_body(const SuiteInput& input);

}  // namespace quorvane::server
