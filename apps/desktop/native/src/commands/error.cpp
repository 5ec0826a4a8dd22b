/*
 * Maps every error a command can answer with to a code and a message, and writes it as the JSON
 * the page receives. A table indexed by the enum value gives each code its word and is checked at
 * compile time. code_named searches the same table by word, which is how from_server and the API
 * conversion turn a server's code text into a known code. The from overloads translate each lower
 * layer's error kind into a code, delegating to one another where one error wraps another (sync to
 * API, run inputs to store), and word() is what write_json puts under "code".
 */
#include "commands/error.h"

#include <array>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "run_inputs/run_inputs.h"
#include "server/client.h"
#include "server/session.h"
#include "sync/engine.h"

namespace quorvane::commands {

namespace {

// One table entry: a code and the word the page sees for it.
struct Word {
    ErrorCode code;
    std::string_view word;
};

// In the order of the enum, so a code's word is found by its value.
constexpr std::array<Word, static_cast<std::size_t>(ErrorCode::FromServer)> words = {{
    {ErrorCode::Store, "store"},
    {ErrorCode::Internal, "internal"},
    {ErrorCode::Invalid, "invalid"},
    {ErrorCode::NotFound, "notFound"},
    {ErrorCode::Import, "import"},
    {ErrorCode::Export, "export"},
    {ErrorCode::Data, "data"},
    {ErrorCode::NoResponse, "noResponse"},
    {ErrorCode::InvalidUrl, "invalidUrl"},
    {ErrorCode::OpenFailed, "openFailed"},
    {ErrorCode::UpdateCheckFailed, "updateCheckFailed"},
    {ErrorCode::Offline, "offline"},
    {ErrorCode::Forbidden, "forbidden"},
    {ErrorCode::NotLoggedIn, "notLoggedIn"},
    {ErrorCode::SessionExpired, "sessionExpired"},
    {ErrorCode::VersionConflict, "versionConflict"},
    {ErrorCode::AlreadyExists, "alreadyExists"},
    {ErrorCode::Server, "server"},
    {ErrorCode::TokenStore, "tokenStore"},
    {ErrorCode::Decode, "decode"},
    {ErrorCode::Settings, "settings"},
    {ErrorCode::NoServer, "noServer"},
    {ErrorCode::LoginListener, "loginListener"},
    {ErrorCode::LoginCancelled, "loginCancelled"},
    {ErrorCode::LoginTimeout, "loginTimeout"},
    {ErrorCode::LoginExpired, "loginExpired"},
    {ErrorCode::OpenBrowser, "openBrowser"},
    {ErrorCode::Sync, "sync"},
    {ErrorCode::NotShared, "notShared"},
    {ErrorCode::AlreadyShared, "alreadyShared"},
    {ErrorCode::Unsynced, "unsynced"},
}};

// Checks that entry i holds the code whose value is i and a non-empty word. A left-out entry would
// leave the trailing slots value-initialized, with code Store and an empty word, so either a gap
// or a reordering fails the static_assert below instead of mapping codes to wrong words at run
// time.
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (static_cast<std::size_t>(words[i].code) != i || words[i].word.empty()) return false;
    return true;
}
static_assert(in_enum_order(), "one word per code, in the order of ErrorCode");

}  // namespace

std::string_view code_word(ErrorCode code) {
    assert(code != ErrorCode::FromServer && "a server's code is its own text");
    // The table's size equals FromServer's value, so every other code indexes in range. Only
    // FromServer can fall past the end, and in a build without assertions it then answers
    // "server".
    auto index = static_cast<std::size_t>(code);
    return index < words.size() ? words[index].word : std::string_view("server");
}

std::optional<ErrorCode> code_named(std::string_view word) {
    // A linear search over the table. FromServer has no entry, so it is never answered here, and
    // an unknown or empty word gives nullopt.
    for (const Word& known : words)
        if (known.word == word) return known.code;
    return std::nullopt;
}

CommandError CommandError::not_found(std::string_view kind, std::string_view id) {
    // Example: kind "project" with id text "abc" gives code NotFound and the message "project abc
    // not found".
    return {ErrorCode::NotFound, fmt::format("{} {} not found", kind, id)};
}

CommandError CommandError::not_found(std::string_view kind, const model::Uuid& id) {
    return not_found(kind, id.to_string());
}

CommandError CommandError::fixed(ErrorCode code) {
    // Codes outside the switch have no sentence of their own; with assertions off they get an
    // empty message rather than failing.
    auto message = [&]() -> std::string_view {
        switch (code) {
            case ErrorCode::NoResponse: return "the run has no response to save";
            case ErrorCode::InvalidUrl: return "Only http, https and mailto links can be opened.";
            case ErrorCode::Unsynced: return "Some changes to this project couldn't be uploaded yet. Try again after sync.";
            case ErrorCode::LoginCancelled: return "Sign-in was cancelled.";
            case ErrorCode::LoginTimeout: return "Sign-in timed out. Please try again.";
            case ErrorCode::LoginExpired: return "The sign-in link expired. Please try again.";
            case ErrorCode::OpenBrowser: return "Could not open the web browser.";
            default: break;
        }
        assert(false && "this code has no one fixed message; give the command's words");
        return "";
    };
    return {code, std::string(message())};
}

CommandError CommandError::from_server(std::string_view code, std::string message) {
    // The empty code is checked first. A known word such as "versionConflict" becomes
    // ErrorCode::VersionConflict with server_code left empty, so word() answers from the table;
    // only an unknown word keeps its text in server_code.
    if (code.empty()) return {ErrorCode::Server, std::move(message)};
    if (auto known = code_named(code)) return {*known, std::move(message)};
    return {ErrorCode::FromServer, std::move(message), std::string(code)};
}

std::string_view CommandError::word() const {
    // server_code is set exactly when code is FromServer, a rule that from_server keeps and this
    // assert checks.
    assert((code == ErrorCode::FromServer || server_code.empty()) && "only a server's own code has text");
    return code == ErrorCode::FromServer ? std::string_view(server_code) : code_word(code);
}

// Both lower errors already carry their whole display text.
CommandError from(const store::StoreError& error) {
    // An Unavailable store becomes "internal" and every other store kind becomes "store"; both
    // keep the store's message.
    return {error.kind == store::StoreErrorKind::Unavailable ? ErrorCode::Internal : ErrorCode::Store, error.message};
}
CommandError from(const runner::data::DataError& error) { return {ErrorCode::Data, error.message}; }

CommandError from(const run_inputs::RunInputError& error) {
    // A missing item becomes "notFound", built from the error's item kind and id, and the error's
    // own message is dropped; any other kind is a store failure.
    if (error.kind == run_inputs::RunInputErrorKind::NotFound) return CommandError::not_found(error.item_kind, error.id);
    assert(error.store && "a store failure carries the store's error");
    // Without a wrapped store error, the message alone is answered under "store".
    return error.store ? from(*error.store) : CommandError{ErrorCode::Store, error.message};
}
CommandError from(const import::ImportError& error) { return {ErrorCode::Import, error.message}; }

CommandError from(const server::ApiClientError& error) {
    using enum server::ApiClientErrorKind;
    switch (error.kind) {
        case NotSignedIn: return {ErrorCode::NotLoggedIn, error.message};
        case SessionExpired: return {ErrorCode::SessionExpired, error.message};
        case Unreachable: return {ErrorCode::Offline, error.message};
        case Conflict: return {ErrorCode::VersionConflict, error.message};
        case NotFound: return {ErrorCode::NotFound, error.message};
        case Forbidden: return {ErrorCode::Forbidden, error.message};
        // A server failure goes through from_server, so its code text maps to a known code,
        // becomes "server" when empty, or stays as its own text.
        case Server: return CommandError::from_server(error.server_code, error.message);
        case TokenStore: return {ErrorCode::TokenStore, error.message};
        case Decode: return {ErrorCode::Decode, error.message};
    }
    // Reached only with a kind value outside the listed enumerators.
    assert(false && "every kind of server error converts");
    return {ErrorCode::Server, error.message};
}

CommandError from(const sync::SyncError& error) {
    using enum sync::SyncErrorKind;
    switch (error.kind) {
        case Api:
            assert(error.api && "an API sync error carries the server's error");
            // An API failure inside sync converts exactly as a direct server failure would,
            // including a server's own code.
            return from(*error.api);
        case Cache:
        case Document:
        case ServerCopy: return {ErrorCode::Sync, error.message};
        case NotFound: return {ErrorCode::NotFound, error.message};
        case AlreadyShared: return {ErrorCode::AlreadyShared, error.message};
        case NotShared: return {ErrorCode::NotShared, error.message};
        // The page gets the fixed sentence for "unsynced"; the sync error's own message is
        // dropped.
        case Unsynced: return CommandError::fixed(ErrorCode::Unsynced);
    }
    assert(false && "every kind of sync error converts");
    return {ErrorCode::Sync, error.message};
}

CommandError from(const server::SessionError& error) {
    using enum server::SessionErrorKind;
    switch (error.kind) {
        case InvalidUrl:
        case SaveSettings:
        // A refused URL, a failed settings save and a client that could not be built all read as
        // "settings".
        case Client: return {ErrorCode::Settings, error.message};
        case Listener: return {ErrorCode::LoginListener, error.message};
        case NotSignedIn: return {ErrorCode::NotLoggedIn, error.message};
    }
    assert(false && "every kind of session error converts");
    return {ErrorCode::Settings, error.message};
}

CommandError friendly(const server::ApiClientError& error, std::string_view offline_message,
                      std::string_view forbidden_message) {
    // Only these two kinds take the caller's sentence, dropping the error's own message. Any other
    // kind, such as an expired session, converts through from.
    if (error.kind == server::ApiClientErrorKind::Unreachable) return {ErrorCode::Offline, std::string(offline_message)};
    if (error.kind == server::ApiClientErrorKind::Forbidden) return {ErrorCode::Forbidden, std::string(forbidden_message)};
    return from(error);
}

void write_json(json::Writer& w, const CommandError& error) {
    w.begin_object();
    // word() gives the table word, or the server's own text for FromServer.
    w.key("code").string(error.word());
    w.key("message").string(error.message);
    w.end_object();
}

std::string to_json(const CommandError& error) {
    // A fresh writer for each call, so the answer is one complete standalone object.
    json::Writer w;
    write_json(w, error);
    return w.take();
}

}  // namespace quorvane::commands
