// Serialising a URL and its components, and the setters that request preparation uses.
#include <string>

#include <fmt/format.h>

#include "url/detail.h"
#include "url/url.h"

namespace quorvane::url {

std::string Url::href(bool exclude_fragment) const {
    std::string out = scheme_ + ':';
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ':' + password_;
            out += '@';
        }
        out += host_->serialize();
        if (port_) out += fmt::format(":{}", *port_);
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Without "/." the path "//x" would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query_) out += '?' + *query_;
    if (!exclude_fragment && fragment_) out += '#' + *fragment_;
    return out;
}

std::string Url::protocol() const { return scheme_ + ':'; }

std::string Url::username() const { return username_; }

std::string Url::password() const { return password_; }

std::string Url::host() const {
    if (!host_) return {};
    if (!port_) return host_->serialize();
    return fmt::format("{}:{}", host_->serialize(), *port_);
}

std::string Url::hostname() const { return host_ ? host_->serialize() : std::string(); }

std::string Url::port() const { return port_ ? fmt::format("{}", *port_) : std::string(); }

// Each hierarchical segment gets a leading "/": ["a", ""] gives "/a/", [""] gives "/" and no
// segments give "".
std::string Url::pathname() const {
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& segment : path_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string(); }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries its creator's URL as its path.
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
        return scheme_ + "://" + host();
    return "null";
}

namespace {

// Tab, LF and CR are dropped wherever they occur, not only at the ends, before
// detail::to_scalar_values runs.
std::string without_tabs_and_newlines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return detail::to_scalar_values(out);
}

}  // namespace

void Url::set_search(std::string_view input) {
    if (input.empty()) {
        query_.reset();
        return;
    }
    if (input.front() == '?') input.remove_prefix(1);
    query_ = percent_encode(without_tabs_and_newlines(input), is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

void Url::set_query(std::optional<std::string> encoded) { query_ = std::move(encoded); }

void Url::append_query_pair(std::string_view name, std::string_view value) {
    // With query "q=1", name "a b" and value "x&y" this appends "&a+b=x%26y". A present but empty
    // query is replaced, so no leading "&" appears.
    std::string pair = form_encode_bytes(name) + '=' + form_encode_bytes(value);
    if (query_ && !query_->empty()) {
        *query_ += '&';
        *query_ += pair;
    } else {
        query_ = std::move(pair);
    }
}

void Url::set_hash(std::string_view input) {
    if (input.empty()) {
        fragment_.reset();
        return;
    }
    if (input.front() == '#') input.remove_prefix(1);
    fragment_ = percent_encode(without_tabs_and_newlines(input), EncodeSet::Fragment);
}

}  // namespace quorvane::url
