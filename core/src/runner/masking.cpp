#include "runner/masking.h"

#include <algorithm>
#include <array>

#include "http/base64_field.h"
#include "text/utf8.h"
#include "url/url.h"

namespace quorvane::runner {

namespace {

void collect_secrets(const std::vector<model::Variable>& variables, std::vector<std::string>& out) {
    for (const auto& variable : variables) {
        if (variable.enabled && variable.secret && !variable.value.empty()) out.push_back(variable.value);
    }
}

// Longest first; a stable sort keeps equal lengths in the order they were gathered, which
// decides what is left of the other when two such values overlap.
void order_longest_first(std::vector<std::string>& values) {
    std::stable_sort(values.begin(), values.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool holds_any(std::string_view text, std::span<const std::string> secrets) {
    return std::ranges::any_of(secrets, [&](const std::string& s) { return text.find(s) != std::string_view::npos; });
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, {}, lower, lower);
}

// The values as they can stand in a URL: a URL's parser percent-encodes what the user typed
// (a password with "@" shows as "%40"), an api key joins the query form-encoded, and scripts
// encode components themselves. Matching only the raw value would show those in clear.
std::vector<std::string> url_forms(std::span<const std::string> secrets) {
    static constexpr std::array sets{url::EncodeSet::C0Control, url::EncodeSet::Fragment,  url::EncodeSet::Query,
                                     url::EncodeSet::SpecialQuery, url::EncodeSet::Path,   url::EncodeSet::Userinfo,
                                     url::EncodeSet::Component,    url::EncodeSet::FormUrlencoded};
    std::vector<std::string> forms;
    auto add = [&](std::string form) {
        if (std::ranges::find(forms, form) == forms.end()) forms.push_back(std::move(form));
    };
    for (const auto& secret : secrets) {
        add(secret);
        for (auto set : sets) add(url::percent_encode(secret, set));
        add(url::form_encode_bytes(secret));
    }
    order_longest_first(forms);
    return forms;
}

// The host and port stay readable: they say where the request went. Only when the text that
// stands there really is the URL's host and port, though: a URL that is not in its parsed form
// (a script's own URL on a request that was never sent) may hide a path or a password there.
bool is_host_and_port_of(const std::string& whole_url, std::string_view host_and_port) {
    auto parsed = url::parse(whole_url);
    return parsed && parsed->host() == host_and_port;
}

void mask_url(std::string& text, std::span<const std::string> forms) {
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos) {
        mask(text, forms);
        return;
    }
    std::size_t authority_start = scheme_end + 3;
    std::size_t authority_end = std::min(text.find_first_of("/?#", authority_start), text.size());
    std::string_view authority(text.data() + authority_start, authority_end - authority_start);
    std::size_t at = authority.rfind('@');
    std::size_t host_start = at == std::string_view::npos ? authority_start : authority_start + at + 1;

    std::string head = text.substr(0, host_start);
    std::string host_and_port = text.substr(host_start, authority_end - host_start);
    std::string tail = text.substr(authority_end);
    mask(head, forms);
    mask(tail, forms);
    if (holds_any(host_and_port, forms) && !is_host_and_port_of(text, host_and_port)) mask(host_and_port, forms);
    text = std::move(head);
    text += host_and_port;
    text += tail;
}

// "Basic <base64>" whose decoded credentials hold a secret value. The scheme word is matched
// ignoring ASCII case; the rest after the first space must be strict, padded base64 of UTF-8.
bool basic_credentials_hold_secret(std::string_view value, std::span<const std::string> secrets) {
    std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !equals_ignoring_ascii_case(value.substr(0, space), "basic")) return false;
    auto decoded = http::base64_field::decode(value.substr(space + 1));
    return decoded && text::valid_utf8(*decoded) && holds_any(*decoded, secrets);
}

void mask_header_value(const std::string& name, std::string& value, std::span<const std::string> secrets) {
    if (equals_ignoring_ascii_case(name, "authorization") && basic_credentials_hold_secret(value, secrets)) {
        value = "Basic ";
        value += mask_text;
        return;
    }
    mask(value, secrets);
}

void mask_body(http::PreparedBody& body, std::span<const std::string> secrets) {
    if (auto* bytes = std::get_if<http::PreparedBody::Bytes>(&body.kind)) {
        // Bytes that are no text are left alone: replacing inside them could break a binary
        // body, and a secret stored in a variable is text.
        if (text::valid_utf8(bytes->content)) mask(bytes->content, secrets);
    } else if (auto* form = std::get_if<http::PreparedBody::Form>(&body.kind)) {
        for (auto& [key, value] : form->pairs) mask(value, secrets);
    } else if (auto* multipart = std::get_if<http::PreparedBody::Multipart>(&body.kind)) {
        for (auto& field : multipart->fields) {
            std::visit(
                [&](auto& f) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(f)>, http::MultipartField::Text>) {
                        mask(f.value, secrets);
                    } else {
                        mask(f.src, secrets);
                    }
                },
                field.field);
        }
    }
}

void mask_optional(std::optional<std::string>& text, std::span<const std::string> secrets) {
    if (text) mask(*text, secrets);
}

}  // namespace

std::vector<std::string> secret_values(const model::Project& project, const std::vector<model::Variable>& globals,
                                       const model::Environment* environment) {
    std::vector<std::string> values;
    collect_secrets(globals, values);
    collect_secrets(project.variables, values);
    if (environment) collect_secrets(environment->variables, values);
    order_longest_first(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

void mask(std::string& text, std::span<const std::string> secrets) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        std::size_t found = text.find(secret);
        if (found == std::string::npos) continue;
        std::string masked;
        masked.reserve(text.size());
        std::size_t from = 0;
        while (found != std::string::npos) {
            masked.append(text, from, found - from);
            masked += mask_text;
            from = found + secret.size();
            found = text.find(secret, from);
        }
        masked.append(text, from);
        text = std::move(masked);
    }
}

void mask_secrets(RequestRun& run, std::span<const std::string> secrets) {
    if (secrets.empty()) return;
    std::vector<std::string> forms = url_forms(secrets);

    http::PreparedRequest& request = run.prepared;
    mask_url(request.url, forms);
    for (auto& [name, value] : request.headers) mask_header_value(name, value, secrets);
    mask_body(request.body, secrets);

    // A preparation error quotes the resolved URL, also one that failed to parse; script errors
    // may quote anything a script read.
    mask_optional(run.error, forms);
    mask_optional(run.pre_script_error, forms);
    mask_optional(run.test_script_error, forms);
}

}  // namespace quorvane::runner
