/*
 * Gives libcurl's failures one error type and a readable message, and wraps the few calls whose
 * result must be checked. Each CurlError factory prefixes its text with the failing call.
 * start_curl must run before make_easy. The detail::check_* functions turn libcurl's easy, multi
 * and share codes into that same CurlError.
 */
#include "http/curl_handles.h"

#include <fmt/format.h>

namespace quorvane::http {

CurlError CurlError::setup(std::string_view what) {
    return {CurlErrorKind::Setup, fmt::format("could not create {}", what)};
}
CurlError CurlError::option(std::string_view name, std::string_view reason) {
    return {CurlErrorKind::Option, fmt::format("libcurl refused the option {}: {}", name, reason)};
}
CurlError CurlError::info(std::string_view what, std::string_view reason) {
    return {CurlErrorKind::Info, fmt::format("libcurl could not tell the {}: {}", what, reason)};
}
CurlError CurlError::start(std::string_view reason) {
    return {CurlErrorKind::Start, fmt::format("could not start the transfer: {}", reason)};
}

std::expected<void, CurlError> start_curl() {
    // A function-local static is set up once even when threads race, so libcurl is started once
    // per process. A failure is kept too: every later call returns the same error without trying
    // again.
    static const CURLcode started = curl_global_init(CURL_GLOBAL_ALL);
    if (started != CURLE_OK) return std::unexpected(CurlError::setup(fmt::format("libcurl: {}", curl_easy_strerror(started))));
    return {};
}

std::expected<EasyHandle, CurlError> make_easy() {
    EasyHandle easy(curl_easy_init());
    if (!easy) return std::unexpected(CurlError::setup("a transfer handle"));
    return easy;
}

std::expected<void, CurlError> append(HeaderList& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    // On a null result nothing was released or reset, so the list still owns every node it had
    // before the failed append.
    if (!head) return std::unexpected(CurlError::setup("a header list"));
    // On success the old head is the new list's first node.
    (void)list.release();
    list.reset(head);
    return {};
}

namespace detail {

std::expected<void, CurlError> check_easy(CURLoption option, CURLcode code) {
    if (code == CURLE_OK) return {};
    const curl_easyoption* known = curl_easy_option_by_id(option);
    // An option missing from libcurl's name table is shown by its number after "#".
    std::string name = known ? known->name : fmt::format("#{}", static_cast<int>(option));
    return std::unexpected(CurlError::option(name, curl_easy_strerror(code)));
}

std::expected<void, CurlError> check_multi(std::string_view name, CURLMcode code) {
    if (code == CURLM_OK) return {};
    return std::unexpected(CurlError::option(name, curl_multi_strerror(code)));
}

std::expected<void, CurlError> check_share(std::string_view name, CURLSHcode code) {
    if (code == CURLSHE_OK) return {};
    return std::unexpected(CurlError::option(name, curl_share_strerror(code)));
}

}  // namespace detail

std::expected<long, CurlError> response_code(CURL* easy) {
    long status = 0;
    // On failure the 0 in status is never returned; the caller gets the error instead.
    if (CURLcode code = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status); code != CURLE_OK) {
        return std::unexpected(CurlError::info("response status", curl_easy_strerror(code)));
    }
    return status;
}

}  // namespace quorvane::http
