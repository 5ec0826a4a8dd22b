// Sign-in and accounts: the browser's start page, the code exchange, rotating refresh tokens,
// sign-out and the signed-in user.
#include <fmt/format.h>

#include "routes.h"
#include "url/url.h"

namespace quorvane::testing {

namespace {

// The start page of the browser sign-in: signs in the world's sign-in user at once and sends
// the browser back to the application's loopback listener with a one-time code.
Answer start_page(RouteCall& call) {
    // The target holds both the path and the query. Only the part after the first '?' is decoded.
    // When a name repeats, the last value wins, because each match overwrites.
    std::string_view target = call.request.target();
    std::size_t question = target.find('?');
    std::optional<std::string> client, nonce, port;
    if (question != std::string_view::npos) {
        for (auto& [name, value] : url::form_decode(target.substr(question + 1))) {
            if (name == "client") client = value;
            else if (name == "nonce") nonce = value;
            else if (name == "port") port = value;
        }
    }
    // The client must be exactly "desktop". An optional that was never set compares unequal, so a
    // missing client also gets the 400.
    if (client != "desktop" || !nonce || !port) {
        return ServerDouble::error_response(400, "badRequest", "client, nonce and port are required");
    }
    std::string code;
    {
        // The guard covers only minting the code and recording it. The code is bound to whoever is
        // the world's sign-in user at this moment.
        auto guard = call.server.lock();
        World& world = call.server.world();
        code = world.mint("code");
        world.codes[code] = world.sign_in_user;
    }
    // This is a 302 redirect; 11 is Beast's number for HTTP/1.1.
    Response response{boost::beast::http::status::found, 11};
    // The code and the nonce are form-encoded into the query. The port is inserted exactly as the
    // request gave it.
    response.set(boost::beast::http::field::location,
                 fmt::format("http://127.0.0.1:{}/auth?code={}&nonce={}", *port, url::form_encode_bytes(code),
                             url::form_encode_bytes(*nonce)));
    return response;
}

// A fresh token pair for `user_id`, with the user: the answer to an exchange or a refresh.
Response token_answer(ServerDouble& server, const std::string& user_id) {
    // `token_answer` takes the server lock itself. `exchange` and `refresh` close their own
    // guard's scope before calling it.
    auto guard = server.lock();
    World& world = server.world();
    std::string access = world.mint("at");
    std::string refresh = world.mint("rt");
    world.access_tokens[access] = user_id;
    // Each call mints a new pair, and both tokens map to the same user.
    world.refresh_tokens[refresh] = user_id;
    json::Writer w;
    w.begin_object();
    w.key("accessToken").string(access);
    w.key("refreshToken").string(refresh);
    w.key("user");
    write_user(w, *world.user_by_id(user_id));
    w.end_object();
    return ServerDouble::json_response(200, w.take());
}

Answer exchange(RouteCall& call) {
    auto code = string_member(call.request, "code");
    if (!code) return ServerDouble::error_response(400, "badRequest", "a code is required");
    std::string user_id;
    {
        auto guard = call.server.lock();
        World& world = call.server.world();
        auto it = world.codes.find(*code);
        // An unknown code, or one that was already exchanged, answers 401 "invalidCode".
        if (it == world.codes.end()) return ServerDouble::error_response(401, "invalidCode", "the code is not valid");
        user_id = it->second;
        world.codes.erase(it);   // one use only
    }
    return token_answer(call.server, user_id);
}

// Rotation: the refresh token given is spent, a new one comes with the new access token.
Answer refresh(RouteCall& call) {
    auto token = string_member(call.request, "refreshToken");
    if (!token) return ServerDouble::error_response(400, "badRequest", "a refresh token is required");
    std::string user_id;
    {
        auto guard = call.server.lock();
        World& world = call.server.world();
        auto it = world.refresh_tokens.find(*token);
        if (it == world.refresh_tokens.end()) {
            return ServerDouble::error_response(401, "invalidToken", "the refresh token is not valid");
        }
        user_id = it->second;
        // The token given is erased, so presenting it a second time answers 401 "invalidToken".
        world.refresh_tokens.erase(it);
    }
    return token_answer(call.server, user_id);
}

Answer logout(RouteCall& call) {
    // A missing or unknown token still answers 204; erasing a key that is not there changes
    // nothing.
    if (auto token = string_member(call.request, "refreshToken")) {
        auto guard = call.server.lock();
        call.server.world().refresh_tokens.erase(*token);
    }
    return ServerDouble::json_response(204, "");
}

Answer me(RouteCall& call) {
    auto user = call.server.bearer_user(call.request);
    // A missing, unknown or expired bearer token gets the shared 401 answer.
    if (!user) return unauthorized();
    json::Writer w;
    write_user(w, *user);
    return ServerDouble::json_response(200, w.take());
}

}  // namespace

void write_user(json::Writer& w, const DoubleUser& user) {
    w.begin_object();
    w.key("id").string(user.id);
    w.key("email").string(user.email);
    w.key("name").string(user.name);
    w.key("avatarUrl").string(user.avatar_url);
    w.key("isAdmin").boolean(user.is_admin);
    w.end_object();
}

// Any body that does not parse as JSON answers empty, including an empty body.
std::optional<json::Value> json_body(const Request& request) {
    auto parsed = json::parse(request.body());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// Answers empty when the body is not a JSON object, lacks `key`, or holds a non-string there.
// Callers cannot tell these cases apart.
std::optional<std::string> string_member(const Request& request, std::string_view key) {
    auto body = json_body(request);
    if (!body || !body->is_object()) return std::nullopt;
    const json::Value* value = body->find(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
}

Response unauthorized() { return ServerDouble::error_response(401, "unauthorized", "sign in first"); }

// All five routes are added to the server's single router, next to the routes of the other files.
void add_account_routes(ServerDouble& server) {
    Router& router = server.router();
    router.add("GET", "/auth/google/start", start_page);
    router.add("POST", "/api/v1/auth/exchange", exchange);
    router.add("POST", "/api/v1/auth/refresh", refresh);
    router.add("POST", "/api/v1/auth/logout", logout);
    router.add("GET", "/api/v1/me", me);
}

}  // namespace quorvane::testing
