// The basic URL parser: one pass of the standard's state machine over the input.
//
// The machine runs over UTF-8 bytes rather than code points. That is safe because every
// decision it makes looks at ASCII characters only, and every non-ASCII code point is either
// copied whole into a buffer or percent-encoded byte by byte (all encode sets hold them).
#include <cstdint>
#include <limits>
#include <string>

#include "url/detail.h"
#include "url/url.h"

namespace quorvane::url {

using namespace detail;

namespace {

// Parses a URL string, optionally against a base URL, into a Url in one left-to-right pass over
// its bytes. Each public parse overload goes through parse_with, which checks the size limit,
// trims and cleans the input, then runs a fresh UrlParser. The parser keeps a cursor p_, the
// current state_ and a buffer_ that collects the component being read; it fills url_ and returns
// it once the cursor passes the end. A state that wants its character read again by the next state
// decrements p_ before the loop's increment. Positions outside the input read as eof (-1), which
// no byte can equal.
constexpr int eof = -1;

// Exactly six lowercase names count; comparison is case-sensitive, which is fine because the
// Scheme state lowercases every byte it keeps.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// file is special but has no default port, so a port written for it is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Bytes 0x00 to 0x20 inclusive; the unsigned cast keeps UTF-8 bytes at or above 0x80 out.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Accepts both "C:" and "C|"; the bar form is rewritten to a colon when it becomes the first file
// path segment.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// True for "C:", "C:/x", "C:\x", "C:?q" and "C:#f", but false for "C:x" or "C:ab", where the
// letters start an ordinary segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The second argument must already be lowercase; only the first side is folded.
bool equals_ascii_lowercase(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_lower(s[i]) != lower[i]) return false;
    return true;
}

// "%2e" matches any case, so "%2E" is also a single dot.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_lowercase(s, "%2e"); }

// Two dots in any mix of literal and encoded forms, e.g. ".%2E" or "%2e%2E".
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ascii_lowercase(s, ".%2e") || equals_ascii_lowercase(s, "%2e.") ||
           equals_ascii_lowercase(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::string clean_input(std::string_view raw) {
    while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
    // Only tabs, line feeds and carriage returns are removed from inside the text; other controls
    // in the middle stay and are later encoded or rejected by the states.
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return to_scalar_values(out);
}

}  // namespace

// Special-ness follows the current scheme_, so every check on it depends on scheme_ being set
// first.
bool Url::is_special() const { return is_special_scheme(scheme_); }

// Single-use state machine: it owns the cleaned input, reads the optional base through a pointer
// and builds url_ in place; run is meant to be called once.
class UrlParser {
public:
    UrlParser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    std::expected<Url, UrlError> run();

private:
    // Named after the standard's basic URL parser states; each case either consumes the character
    // or hands it back to the next state.
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Indexes past either end give eof, so a state may look at p_ after it was set to -1 or to the
    // end.
    int at(std::ptrdiff_t k) const {
        return k >= 0 && static_cast<std::size_t>(k) < in_.size() ? static_cast<unsigned char>(in_[k]) : eof;
    }
    // The input after the current character.
    std::string_view remaining() const {
        // At p_ == -1 this is the whole input; at or past the last character it is empty.
        auto next = static_cast<std::size_t>(p_ + 1);
        return next <= in_.size() ? std::string_view(in_).substr(next) : std::string_view{};
    }
    // The input from the current character on.
    std::string_view rest() const {
        auto here = static_cast<std::size_t>(p_);
        return here <= in_.size() ? std::string_view(in_).substr(here) : std::string_view{};
    }
    // False until a scheme is stored, so a backslash counts as a slash only once a special scheme
    // is known.
    bool special() const { return url_.is_special(); }
    // "/", or "\" in a special URL: both end a segment there.
    bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

    // Fields only; the caller must have checked base_ is not null.
    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    // The cleaned input; p_ indexes into it.
    std::string in_;
    // Null when parsing without a base; every state that reads it either checks it or is reached
    // only when it is set.
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::string buffer_;
    // Signed so it can sit at -1, which makes the next loop step land on index 0.
    std::ptrdiff_t p_ = 0;
    // Set after the first "@" in the authority, so later ones are folded into the credentials and
    // an empty host after one fails.
    bool at_sign_seen_ = false;
    // True between "[" and "]" so IPv6 colons don't end the host.
    bool inside_brackets_ = false;
    // Once one ":" has split user from password, later colons go into the password.
    bool password_token_seen_ = false;
};

std::expected<Url, UrlError> UrlParser::run() {
    // Wraps an error kind into the expected's error branch so each failure is a single return.
    auto fail = [](UrlErrorKind kind) { return std::unexpected(make_error(kind)); };

    // The first pass runs with c = eof at p_ == in_.size(); the end check below stops the loop
    // only after the state has seen that eof.
    for (;; ++p_) {
        const int c = at(p_);
        switch (state_) {
            case State::SchemeStart:
                if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
                    buffer_ += ascii_lower(static_cast<char>(c));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    // Back up so NoScheme sees this same character.
                    --p_;
                }
                break;

            case State::Scheme:
                if (c != eof && (is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
                    buffer_ += ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    // The move leaves buffer_ unspecified, so it is cleared before reuse.
                    url_.scheme_ = std::move(buffer_);
                    buffer_.clear();
                    if (url_.scheme_ == "file") {
                        state_ = State::File;
                    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (remaining().starts_with('/')) {
                        state_ = State::PathOrAuthority;
                        ++p_;
                    } else {
                        // Anything else, e.g. "mailto:x", has an opaque path; it is engaged here
                        // so OpaquePath can append to it.
                        url_.opaque_path_ = std::string();
                        state_ = State::OpaquePath;
                    }
                } else {
                    // Not a scheme after all: start over without one.
                    buffer_.clear();
                    state_ = State::NoScheme;
                    // Rewind to -1 so the next step rereads from index 0: "a b" or "foo/bar" is
                    // reparsed as relative.
                    p_ = -1;
                }
                break;

            case State::NoScheme:
                // An opaque-path base such as "mailto:x" accepts only a fragment-only reference
                // like "#y".
                if (!base_ || (base_->has_opaque_path() && c != '#')) return fail(UrlErrorKind::RelativeUrlWithoutBase);
                // Keep the base's scheme, path and query and replace only the fragment; the "#" is
                // consumed here.
                if (base_->has_opaque_path()) {
                    url_.scheme_ = base_->scheme_;
                    url_.opaque_path_ = base_->opaque_path_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else {
                    state_ = base_->scheme_ != "file" ? State::Relative : State::File;
                    --p_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (c == '/' && remaining().starts_with('/')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::Relative;
                    --p_;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::Relative:
                // The scheme is set before is_slash runs, so a backslash counts for special bases.
                url_.scheme_ = base_->scheme_;
                if (is_slash(c)) {
                    state_ = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != eof) {
                        // A path reference drops the base query and its last segment; the
                        // character is reread as the first one of the new segment.
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::Path;
                        --p_;
                    }
                }
                break;

            case State::RelativeSlash:
                // For special schemes "\" counts like "/", so "//h" and "\\h" both start a new
                // authority.
                if (special() && (c == '/' || c == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state_ = State::Authority;
                } else {
                    // A single slash: "/x" keeps only the base authority, and the path starts from
                    // empty since path_ was not copied.
                    copy_authority_from_base();
                    state_ = State::Path;
                    --p_;
                }
                break;

            // Two slashes are skipped here; with fewer, as in "http:h", the character is handed
            // on, and the next state tolerates any mix of slashes.
            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining().starts_with('/')) {
                    ++p_;
                } else {
                    --p_;
                }
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                // Skips any run of "/" and "\", then rereads the first other character as
                // authority.
                if (c != '/' && c != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                break;

            case State::Authority:
                // Each "@" moves the buffered text into the credentials, so the last "@" decides
                // where the host begins.
                if (c == '@') {
                    // A repeated "@" is recorded as an encoded "%40" at the front of the next
                    // chunk, so that "@" becomes part of the credentials.
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        std::string& target = password_token_seen_ ? url_.password_ : url_.username_;
                        // Only bytes in the userinfo encode set are escaped; the others are copied
                        // as is.
                        if (in_encode_set(static_cast<unsigned char>(b), EncodeSet::Userinfo)) {
                            append_percent_encoded(target, static_cast<unsigned char>(b));
                        } else {
                            target += b;
                        }
                    }
                    buffer_.clear();
                } else if (c == eof || is_slash(c) || c == '?' || c == '#') {
                    if (at_sign_seen_ && buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
                    // Read the text after the last "@" again, as the host.
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::Host:
                // "[::1]:8080" splits only at the colon after the closing bracket.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
                    // The second argument tells parse_host whether the scheme is non-special; its
                    // errors are returned unchanged.
                    auto host = parse_host(buffer_, !special());
                    if (!host) return std::unexpected(std::move(host).error());
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::Port;
                } else if (c == eof || is_slash(c) || c == '?' || c == '#') {
                    // The terminator is handed on so PathStart can decide what it begins.
                    --p_;
                    if (special() && buffer_.empty()) return fail(UrlErrorKind::EmptyHost);
                    auto host = parse_host(buffer_, !special());
                    if (!host) return std::unexpected(std::move(host).error());
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::Port:
                if (c != eof && is_ascii_digit(static_cast<char>(c))) {
                    buffer_ += static_cast<char>(c);
                } else if (c == eof || is_slash(c) || c == '?' || c == '#') {
                    if (!buffer_.empty()) {
                        // Checked after each digit, so a long digit string fails at the first
                        // prefix above 65535 ("99999" fails on its fifth digit) and the 32-bit
                        // value never overflows.
                        std::uint32_t port = 0;
                        for (char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            if (port > 65535) return fail(UrlErrorKind::InvalidPort);
                        }
                        auto value = static_cast<std::uint16_t>(port);
                        if (default_port(url_.scheme_) == value) {
                            url_.port_.reset();
                        } else {
                            url_.port_ = value;
                        }
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p_;
                } else {
                    // Any other character, e.g. "h:8a", makes the port invalid.
                    return fail(UrlErrorKind::InvalidPort);
                }
                break;

            case State::File:
                // The scheme is forced to file, also when coming from NoScheme with a file base,
                // and the host starts empty.
                url_.scheme_ = "file";
                url_.host_ = Host{};
                if (c == '/' || c == '\\') {
                    state_ = State::FileSlash;
                } else if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    } else if (c != eof) {
                        url_.query_.reset();
                        // rest() starts at the reread character; a reference beginning with a
                        // drive letter like "C:/x" replaces the whole base path instead of just
                        // its last segment.
                        if (!starts_with_windows_drive_letter(rest())) {
                            shorten_path();
                        } else {
                            url_.path_.clear();
                        }
                        state_ = State::Path;
                        --p_;
                    }
                } else {
                    // No usable base: the text is read as a path with an empty host.
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        if (!starts_with_windows_drive_letter(rest()) && !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0])) {
                            url_.path_.push_back(base_->path_[0]);
                        }
                    }
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::FileHost:
                // The file host ends at either kind of slash, since file is always special.
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    // Nothing is added to the path here; the Path state reads the terminator,
                    // pushes the buffer as the first segment and turns "C|" into "C:".
                    if (is_windows_drive_letter(buffer_)) {
                        // "file://C:/x" is a path with a drive letter, not a host; the buffer
                        // is kept for the path state.
                        state_ = State::Path;
                    } else if (buffer_.empty()) {
                        url_.host_ = Host{};
                        state_ = State::PathStart;
                    } else {
                        auto host = parse_host(buffer_, !special());
                        if (!host) return std::unexpected(std::move(host).error());
                        // "localhost" is the same as no host for file URLs.
                        if (host->kind == HostKind::Domain && host->text == "localhost") *host = Host{};
                        url_.host_ = std::move(*host);
                        buffer_.clear();
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            case State::PathStart:
                if (special()) {
                    state_ = State::Path;
                    // A leading slash is consumed here, so the first segment starts after it.
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c != eof) {
                    state_ = State::Path;
                    if (c != '/') --p_;
                }
                break;

            case State::Path:
                // A segment ends at a slash, "?", "#" or the end, and dot segments are resolved
                // then.
                if (c == eof || is_slash(c) || c == '?' || c == '#') {
                    // ".." removes the previous segment; when it is last, an empty segment keeps a
                    // trailing slash: "/a/b/.." gives "/a/".
                    if (is_double_dot_segment(buffer_)) {
                        shorten_path();
                        if (!is_slash(c)) url_.path_.emplace_back();
                    } else if (is_single_dot_segment(buffer_) && !is_slash(c)) {
                        url_.path_.emplace_back();
                    } else if (!is_single_dot_segment(buffer_)) {
                        // The first segment of a file path is normalized when it is a drive
                        // letter, so "C|" is stored as "C:".
                        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
                            buffer_[1] = ':';
                        url_.path_.push_back(std::move(buffer_));
                    }
                    buffer_.clear();
                    if (c == '?') {
                        url_.query_ = std::string();
                        state_ = State::Query;
                    } else if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::Path)) {
                    append_percent_encoded(buffer_, static_cast<unsigned char>(c));
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            // Opaque paths are not split into segments; only C0 controls are escaped.
            case State::OpaquePath:
                if (c == '?') {
                    url_.query_ = std::string();
                    state_ = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (c == ' ') {
                    // A space right before the query or fragment would be lost to trimming
                    // once they are removed, so that one is kept encoded.
                    auto next = remaining();
                    if (next.starts_with('?') || next.starts_with('#')) {
                        *url_.opaque_path_ += "%20";
                    } else {
                        *url_.opaque_path_ += ' ';
                    }
                } else if (c != eof) {
                    // Past the space rule, only C0 control bytes are escaped here, so a raw "%" or
                    // "/" is kept.
                    if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::C0Control)) {
                        append_percent_encoded(*url_.opaque_path_, static_cast<unsigned char>(c));
                    } else {
                        *url_.opaque_path_ += static_cast<char>(c);
                    }
                }
                break;

            // The whole query is buffered and encoded once at its end; special schemes use their
            // own encode set.
            case State::Query:
                // The query_ optional was engaged on entering this state, so the dereference
                // holds; the same is true of fragment_ in Fragment.
                if (c == '#' || c == eof) {
                    *url_.query_ += percent_encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer_.clear();
                    if (c == '#') {
                        url_.fragment_ = std::string();
                        state_ = State::Fragment;
                    }
                } else {
                    buffer_ += static_cast<char>(c);
                }
                break;

            // Everything to the end is fragment, including further "#" characters.
            case State::Fragment:
                if (c != eof) {
                    if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::Fragment)) {
                        append_percent_encoded(*url_.fragment_, static_cast<unsigned char>(c));
                    } else {
                        *url_.fragment_ += static_cast<char>(c);
                    }
                }
                break;
        }
        // Stop only after eof has been handled; a state that backed up at eof pulls p_ below the
        // end, so eof is read again by its next state.
        if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    return std::move(url_);
}

namespace {

// The largest size an unsigned 32-bit offset can describe.
constexpr std::size_t max_url_size = std::numeric_limits<std::uint32_t>::max();

std::expected<Url, UrlError> parse_with(std::string_view input, const Url* base) {
    // Offsets into a URL fit 32 bits everywhere else in the program.
    if (input.size() > max_url_size) return std::unexpected(make_error(UrlErrorKind::TooLong));
    // The size check uses the raw input, before trimming and removing tabs and newlines.
    auto url = UrlParser(clean_input(input), base).run();
    // Percent-encoding can triple what went in.
    if (url && input.size() > max_url_size / 3 && url->href().size() > max_url_size) return std::unexpected(make_error(UrlErrorKind::TooLong));
    return url;
}

}  // namespace

std::expected<Url, UrlError> parse(std::string_view input) { return parse_with(input, nullptr); }

std::expected<Url, UrlError> parse(std::string_view input, const Url& base) { return parse_with(input, &base); }

// An error from parsing the base is returned as the result, before the input is looked at.
std::expected<Url, UrlError> parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    if (!base_url) return base_url;
    // The base lives in this frame only for the duration of the parse.
    return parse_with(input, &*base_url);
}

}  // namespace quorvane::url
