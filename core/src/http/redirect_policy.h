// What the executor does with a redirect it is about to follow. The executor follows
// redirects itself, hop by hop, so that a policy sees every next URL before it is requested.
#pragma once

#include <cstddef>
#include <functional>

#include "url/url.h"

namespace quorvane::http {

enum class RedirectVerdict {
    Follow,
    Stop,     // the 3xx response is the result
    TooMany,  // the send fails: the limit is exceeded
    Blocked,  // the send fails: the next hop is refused
};

// `next` is the redirect's target; `followed` counts the redirects already followed.
using RedirectPolicy = std::function<RedirectVerdict(const url::Url& next, std::size_t followed)>;

inline RedirectPolicy follow_none() {
    return [](const url::Url&, std::size_t) { return RedirectVerdict::Stop; };
}

// Follows up to `max` redirects; the one after that fails the send.
inline RedirectPolicy follow_limit(std::size_t max) {
    return [max](const url::Url&, std::size_t followed) {
        return followed < max ? RedirectVerdict::Follow : RedirectVerdict::TooMany;
    };
}

}  // namespace quorvane::http
