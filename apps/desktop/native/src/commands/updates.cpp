/*
 * Answers the "check_for_update" command by fetching the update information file with libcurl,
 * reading its "version" and comparing it with the program's own version. The blocking transfer
 * runs on a detached thread. Its outcome is posted back to the awaiting coroutine's executor, so
 * no runtime thread waits on the network. A header callback and a body callback share one Transfer
 * record, which lets a failed transfer be sorted into "couldn't reach" (nothing usable arrived, or
 * a refusal) and "couldn't read" (a head arrived, then the body failed, or the file was not a
 * valid version).
 */
#include "commands/updates.h"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/app.h"
#include "commands/dispatch.h"
#include "http/curl_handles.h"
#include "json/json.h"
#include "support/try.h"
#include "url/url.h"

namespace quorvane::commands {

namespace asio = boost::asio;

namespace {

// Both failure kinds share this code, and only the message tells them apart.
constexpr std::string_view failed_code = "updateCheckFailed";

// The bare host name the messages name.
std::string host_of(const UpdateSource& source) {
    auto parsed = url::parse(source.manifest_url);
    // An address that does not parse is named whole in the message rather than dropping the name.
    return parsed ? parsed->hostname() : source.manifest_url;
}

CommandError unreachable(const UpdateSource& source) {
    return CommandError::make(failed_code, fmt::format("Couldn't reach {} to check for updates.", host_of(source)));
}

CommandError unreadable(const UpdateSource& source) {
    return CommandError::make(failed_code, fmt::format("The update information on {} couldn't be read.", host_of(source)));
}

// ---------------------------------------------------------------------------------------------
// Fetching

enum class FetchFailure {
    Unreachable,   // no client, nothing sent, no response head, or a status of 400 or above
    Unreadable,    // the head arrived but the body did not
};
using Fetched = std::expected<std::string, FetchFailure>;

// Both callbacks reach this record through HEADERDATA and WRITEDATA. It lives on fetch's stack and
// is only touched during curl_easy_perform.
struct Transfer {
    CURL* easy = nullptr;
    std::string body;
    bool location = false;     // the head being read names a Location
    bool head_arrived = false; // the head of the final response is complete
    bool refused = false;      // ... and its status is 400 or above
};

// Only `text` is lowered (ASCII only), so `prefix` must already be written in lower case, as
// "location:" is.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

// Tells the final response's head from those of redirects being followed and of interim 1xx
// responses, so that a time-out can be told apart: before the head, or while the body came.
size_t on_header(char* data, size_t size, size_t count, void* arg) {
    auto& t = *static_cast<Transfer*>(arg);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line opens a new response head, so a Location seen in an earlier redirect's
        // head must not carry over.
        t.location = false;
    } else if (line == "\r\n" || line == "\n") {
        // No status to go by: the head is taken as a refusal's.
        long status = http::response_code(t.easy).value_or(999);
        // Interim heads such as 100 Continue end with a blank line too, but the real head is still
        // to come.
        if (status < 200) return line.size();
        // A 3xx with a Location is followed by libcurl, so its head is not the final one. A 3xx
        // without a Location counts as final.
        if (status >= 300 && status < 400 && t.location) return line.size();
        t.head_arrived = true;
        if (status >= 400) {
            // The body of a refusal is not wanted: stop here.
            t.refused = true;
            // Returning less than the line's size makes libcurl abort the transfer with an error,
            // which fetch then reads as a refusal.
            return 0;
        }
    } else if (starts_with_ignoring_case(line, "location:")) {
        t.location = true;
    }
    return line.size();
}

// Must not throw back into libcurl's C code, so any failure to grow the body becomes a short
// count, which aborts the transfer.
size_t on_body(char* data, size_t size, size_t count, void* arg) noexcept {
    try {
        static_cast<Transfer*>(arg)->body.append(data, size * count);
        return size * count;
    } catch (...) {
        return 0;  // out of memory: the body did not arrive
    }
}

// One blocking GET with a client of its own. Redirects are followed (at most 10), never from
// https down to http.
Fetched fetch(const UpdateSource& source) {
    if (!http::start_curl()) return std::unexpected(FetchFailure::Unreachable);
    auto made = http::make_easy();
    if (!made) return std::unexpected(FetchFailure::Unreachable);
    http::EasyHandle easy = std::move(*made);
    CURL* e = easy.get();
    Transfer t;
    t.easy = e;

    // libcurl's own "Accept: */*" goes too: the request carries no header of the program's.
    http::HeaderList headers;
    if (!http::append(headers, "Accept:")) return std::unexpected(FetchFailure::Unreachable);
    // Any other address allows only https. An https manifest therefore can't be redirected to
    // plain http, because the same list bounds redirects.
    const char* protocols = source.manifest_url.starts_with("http:") ? "http,https" : "https";

    // The && chain stops at the first option that fails to set, and any such failure reads as
    // unreachable.
    bool set = http::set_option(e, CURLOPT_URL, source.manifest_url) &&
               http::set_option(e, CURLOPT_PROTOCOLS_STR, protocols) &&
               http::set_option(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) &&
               http::set_option(e, CURLOPT_HTTPGET, 1L) &&
               http::set_option(e, CURLOPT_HTTPHEADER, headers.get()) &&
               http::set_option(e, CURLOPT_FOLLOWLOCATION, 1L) &&
               http::set_option(e, CURLOPT_MAXREDIRS, 10L) &&
               http::set_option(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source.connect_limit.count())) &&
               http::set_option(e, CURLOPT_TIMEOUT_MS, static_cast<long>(source.time_limit.count())) &&
               http::set_option(e, CURLOPT_NOSIGNAL, 1L) &&
               http::set_option(e, CURLOPT_HEADERFUNCTION, &on_header) &&
               http::set_option(e, CURLOPT_HEADERDATA, &t) &&
               http::set_option(e, CURLOPT_WRITEFUNCTION, &on_body) &&
               http::set_option(e, CURLOPT_WRITEDATA, &t);
    if (!set) return std::unexpected(FetchFailure::Unreachable);

    // Blocks this thread for up to time_limit, with both callbacks running inside.
    CURLcode code = curl_easy_perform(e);
    // Checked before `code`: the refusal's abort also sets head_arrived, so without this order a
    // 4xx or 5xx would read as unreadable.
    if (t.refused) return std::unexpected(FetchFailure::Unreachable);
    if (code != CURLE_OK) {
        // A failure after the final head, such as the time limit running out mid-body or on_body's
        // short count, means the site answered but the file didn't arrive.
        return std::unexpected(t.head_arrived ? FetchFailure::Unreadable : FetchFailure::Unreachable);
    }
    auto status = http::response_code(e);
    if (!status || *status >= 400) return std::unexpected(FetchFailure::Unreachable);
    return std::move(t.body);
}

// Runs `fetch` on a thread of its own, so that the check's waiting (up to its time limit) holds
// no thread of the shared runtime; `done` runs on that thread.
void start_fetch(UpdateSource source, std::move_only_function<void(Fetched)> done) {
    // Held behind a shared_ptr so `done` can still be called from the catch branch when starting
    // the thread throws.
    auto shared = std::make_shared<std::move_only_function<void(Fetched)>>(std::move(done));
    try {
        // The thread is detached, so its only way back is `done`, which it calls exactly once with
        // fetch's result.
        std::thread([shared, source = std::move(source)] { (*shared)(fetch(source)); }).detach();
    } catch (const std::system_error&) {
        (*shared)(std::unexpected(FetchFailure::Unreachable));
    }
}

// Adapts start_fetch to an Asio completion token. The work guard keeps the handler's executor
// counted busy until the result arrives, and post moves the completion off the fetch thread onto
// that executor.
template <typename CompletionToken>
auto async_fetch(UpdateSource source, CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(Fetched)>(
        [](auto handler, UpdateSource source) {
            auto work = asio::make_work_guard(handler);
            start_fetch(std::move(source), [handler = std::move(handler), work = std::move(work)](Fetched fetched) mutable {
                auto ex = work.get_executor();
                asio::post(ex, [handler = std::move(handler), fetched = std::move(fetched)]() mutable {
                    std::move(handler)(std::move(fetched));
                });
            });
        },
        token, std::move(source));
}

// ---------------------------------------------------------------------------------------------
// The update information file

json::Result<std::string> read_manifest(json::Cursor& c) {
    static constexpr std::array<std::string_view, 1> keys = {"version"};
    std::string version;
    // read_fields calls the lambda for each member whose name is in `keys`, passing that key's
    // index. "version" is the only one, so the index goes unused.
    auto seen = TRY(json::read_fields(c, "struct Manifest", keys, [&](std::size_t) -> json::Result<void> {
        version = TRY(json::read_string(c));
        return {};
    }));
    // Fails unless key 0, "version", was seen, so {} is rejected.
    TRY(json::require(keys, seen, {0}));
    return version;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint64_t, 3> numbers{};
    std::size_t part = 0;
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view digits = text.substr(0, dot);
        // `part` is checked before numbers[part] is written, so a fourth run never indexes past
        // the array.
        if (part == numbers.size() || digits.empty()) return std::nullopt;
        // Rejects signs, spaces and any other non-digit before from_chars sees the run.
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), numbers[part]);
        // A run too long for 64 bits makes from_chars report out of range, and the version fails.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        ++part;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    if (part != numbers.size()) return std::nullopt;
    return Version{numbers[0], numbers[1], numbers[2]};
}

std::string to_json(const UpdateCheck& check) {
    json::Writer w;
    w.begin_object();
    w.key("currentVersion").string(check.current_version);
    w.key("latestVersion").string(check.latest_version);
    w.key("updateAvailable").boolean(check.update_available);
    w.key("downloadUrl").string(check.download_url);
    w.end_object();
    return w.take();
}

std::expected<UpdateCheck, CommandError> read_update_information(std::string_view body, std::string_view current_version,
                                                                  const UpdateSource& source) {
    auto latest_text = json::from_text<std::string>(body, read_manifest);
    if (!latest_text) return std::unexpected(unreadable(source));
    auto latest = parse_version(*latest_text);
    auto current = parse_version(current_version);
    // A current version that doesn't parse is also reported as the file being unreadable.
    if (!latest || !current) return std::unexpected(unreadable(source));
    return UpdateCheck{
        .current_version = std::string(current_version),
        .latest_version = std::move(*latest_text),
        .update_available = *latest > *current,
        .download_url = source.download_url,
    };
}

asio::awaitable<std::expected<UpdateCheck, CommandError>> check_for_update(UpdateSource source) {
    // Resumes on this coroutine's executor, because async_fetch posts the result there.
    Fetched fetched = co_await async_fetch(source, asio::use_awaitable);
    if (!fetched) {
        co_return std::unexpected(fetched.error() == FetchFailure::Unreachable ? unreachable(source) : unreadable(source));
    }
    co_return read_update_information(*fetched, app_version, source);
}

namespace {

asio::awaitable<std::expected<JsonText, CommandError>> check_for_update_command(UpdateSource source) {
    auto check = co_await check_for_update(std::move(source));
    if (!check) co_return std::unexpected(std::move(check.error()));
    co_return JsonText{to_json(*check)};
}

}  // namespace

void register_update_commands(shell::CommandTable& table, UpdateSource source) {
    // The lambda keeps its own copy of `source` and passes a fresh copy into each run of the
    // command.
    add_async(table, "check_for_update", [source = std::move(source)] { return check_for_update_command(source); });
}

}  // namespace quorvane::commands
