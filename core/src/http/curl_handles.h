// libcurl's handles, each with one owner, and the calls on them with their results checked.
//
// Every option set goes through `set_option` (easy, multi or share): an option libcurl refuses
// (a protocol it was built without, a string longer than it takes, a value out of range) is a
// CurlError, never ignored. The executor, its driver and the update check all use these.
#pragma once

#include <curl/curl.h>

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace quorvane::http {

enum class CurlErrorKind {
    Setup,   // libcurl could not be started, or a handle or list could not be made
    Option,  // libcurl refused an option
    Info,    // libcurl could not answer a question about a transfer
    Start,   // the transfer could not be started
};

// What went wrong with libcurl itself, before or around a transfer (a transfer's own failure is
// its CURLcode). `message` names the call and libcurl's reason.
struct CurlError {
    CurlErrorKind kind;
    std::string message;

    // "could not create {what}"
    static CurlError setup(std::string_view what);
    // "libcurl refused the option {name}: {reason}"
    static CurlError option(std::string_view name, std::string_view reason);
    // "libcurl could not tell the {what}: {reason}"
    static CurlError info(std::string_view what, std::string_view reason);
    // "could not start the transfer: {reason}"
    static CurlError start(std::string_view reason);

    bool operator==(const CurlError&) const = default;
};

namespace detail {
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
}  // namespace detail

using EasyHandle = std::unique_ptr<CURL, detail::EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, detail::MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, detail::ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, detail::ListDeleter>;
using MimeHandle = std::unique_ptr<curl_mime, detail::MimeDeleter>;

// Starts libcurl once for the process (curl_global_init is not safe to race; this is).
std::expected<void, CurlError> start_curl();

// A new easy handle; start_curl() first.
std::expected<EasyHandle, CurlError> make_easy();

// Appends a line ("Name: value") to a header list.
std::expected<void, CurlError> append(HeaderList& list, const std::string& line);

// The values libcurl's option calls take: long (curl_off_t is long here), pointers to data,
// strings and callbacks. An `int` or `bool` is refused at compile time: libcurl reads a long.
template <typename T>
concept CurlOptionValue = std::same_as<T, long> || std::is_pointer_v<T> || std::is_null_pointer_v<T>;

namespace detail {
std::expected<void, CurlError> check_easy(CURLoption option, CURLcode code);
std::expected<void, CurlError> check_multi(std::string_view name, CURLMcode code);
std::expected<void, CurlError> check_share(std::string_view name, CURLSHcode code);
}  // namespace detail

template <CurlOptionValue T>
std::expected<void, CurlError> set_option(CURL* easy, CURLoption option, T value) {
    return detail::check_easy(option, curl_easy_setopt(easy, option, value));
}
inline std::expected<void, CurlError> set_option(CURL* easy, CURLoption option, const std::string& value) {
    return set_option(easy, option, value.c_str());
}

// Multi and share options have no name table in libcurl: `name` is for the message.
template <CurlOptionValue T>
std::expected<void, CurlError> set_option(CURLM* multi, CURLMoption option, T value, std::string_view name) {
    return detail::check_multi(name, curl_multi_setopt(multi, option, value));
}
template <CurlOptionValue T>
std::expected<void, CurlError> set_option(CURLSH* share, CURLSHoption option, T value, std::string_view name) {
    return detail::check_share(name, curl_share_setopt(share, option, value));
}

// The status code of the last response a transfer received (0 before any).
std::expected<long, CurlError> response_code(CURL* easy);

}  // namespace quorvane::http
