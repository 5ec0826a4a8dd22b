/*
 * Decides which names and values hold credentials, and masks them in header values and JSON
 * bodies. A name is tested three ways: whole against exact_names, by substring against
 * telling_parts, and by its last word against telling_last_words. A value is first tested for an
 * auth scheme, whose credential is masked unless only references or a bare scheme word remain.
 * JSON is parsed, sorted, walked with dotted paths collected, and written back. UTF-8 is decoded
 * one character at a time with ICU, and ill-formed bytes count as neither letter nor blank.
 */
#include "docs/fields.h"

#include <array>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "text/unicode.h"

namespace quorvane::docs {

namespace {

// These are compared whole with the trimmed, ASCII-folded name, so "Cookie" matches but "cookies"
// does not.
constexpr std::array<std::string_view, 12> exact_names{
    "key",           "sig",           "auth",           "cookie",
    "set-cookie",    "access_key",    "x-access-key",   "phpsessid",
    "authorization", "awsaccesskeyid", "proxy-authorization", "ocp-apim-subscription-key"};

// A part is found anywhere in the folded name: "X-Refresh-Token" and "db_password_hash" both
// match.
constexpr std::array<std::string_view, 11> telling_parts{"token",   "secret",  "password",  "passwd",
                                                         "apikey",  "api-key", "api_key",   "session",
                                                         "signature", "credential", "private"};

// A word here matches only as the word last_word returns, so "userPass" and "x-api-key" match
// while "monkey" and "passport" do not.
constexpr std::array<std::string_view, 5> telling_last_words{"pass", "key", "pwd", "jwt", "sid"};

constexpr std::array<std::string_view, 4> auth_schemes{"basic", "token", "bearer", "digest"};

// Only A to Z are folded; other bytes, including those of non-ASCII letters, stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words)
        if (s == word) return true;
    return false;
}

// One decoded character and where it stands. Ill-formed bytes decode to a negative value, which
// no property test accepts.
struct Decoded {
    UChar32 c;
    std::size_t start;
    std::size_t end;
};

// U8_NEXT advances at least one byte even over ill-formed input, so loops that step to `end`
// always move on; every caller passes a pos below s.size().
Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
    // At most four bytes are looked at, so the offsets fit ICU's 32-bit ones for any length.
    const std::size_t window = std::min<std::size_t>(s.size() - pos, 4);
    int32_t offset = 0;
    UChar32 c;
    U8_NEXT(bytes + pos, offset, static_cast<int32_t>(window), c);
    return {c, pos, pos + static_cast<std::size_t>(offset)};
}

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }
bool is_numeric(UChar32 c) {
    if (c < 0) return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool is_alphanumeric(UChar32 c) { return c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c)); }
bool is_upper(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
bool is_lower(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_LOWERCASE); }

std::string_view trim_start(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        Decoded d = decode_at(s, pos);
        if (!is_white_space(d.c)) break;
        pos = d.end;
    }
    return s.substr(pos);
}

// "{{" up to the first "}}" after it, as often as they pair up.
std::string without_references(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = s.find("{{", pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = s.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out.append(s, pos, open - pos);
        pos = close + 2;
    }
    out.append(s, pos);
    return out;
}

// Depth is bounded by the JSON reader's nesting limit, so the recursion is too.
void mask_members(json::Value& value, std::string& path, std::vector<std::string>& paths) {
    auto visit = [&](json::Value& member, std::string_view segment, bool sensitive) {
        const std::size_t restore = path.size();
        if (!path.empty()) path += '.';
        path += segment;
        // A sensitive member is replaced whole, objects and arrays included, and is not walked
        // further; a null stays. For {"users":[{"password":"p"}]} the path is "users.0.password".
        if (sensitive && !member.is_null()) {
            member = json::Value(mask);
            paths.push_back(path);
        } else {
            mask_members(member, path, paths);
        }
        path.resize(restore);
    };
    if (value.is_object()) {
        for (auto& [key, member] : value.as_object()) visit(member, key, is_sensitive_name(key));
    } else if (value.is_array()) {
        auto& elements = value.as_array();
        for (std::size_t i = 0; i < elements.size(); ++i) visit(elements[i], std::to_string(i), false);
    }
}

}  // namespace

std::string_view last_word(std::string_view name) {
    // The characters of the last run of letters and digits.
    std::vector<Decoded> run;
    std::vector<Decoded> current;
    for (std::size_t pos = 0; pos < name.size();) {
        Decoded d = decode_at(name, pos);
        pos = d.end;
        if (is_alphanumeric(d.c)) {
            current.push_back(d);
        } else if (!current.empty()) {
            run = std::move(current);
            current.clear();
        }
    }
    if (!current.empty()) run = std::move(current);
    if (run.empty()) return {};

    // From the end towards the second character: an upper-case letter after a lower-case letter
    // or a digit, or one followed by a lower-case letter, starts the word.
    std::size_t word = 0;
    // In "APIKey", 'K' follows an upper-case 'I' but precedes a lower-case 'e', so the word is
    // "Key". "userPass" splits at 'P' after 'r'. "MAX" finds no start and stays whole.
    for (std::size_t i = run.size() - 1; i >= 1; --i) {
        if (!is_upper(run[i].c)) continue;
        const bool after_lower = is_lower(run[i - 1].c) || is_numeric(run[i - 1].c);
        const bool before_lower = i + 1 < run.size() && is_lower(run[i + 1].c);
        if (after_lower || before_lower) {
            word = i;
            break;
        }
    }
    return name.substr(run[word].start, run.back().end - run[word].start);
}

bool is_sensitive_name(std::string_view name) {
    // Only the exact and substring tests use the trimmed, folded name; trailing blanks do not
    // affect the last-word test, since they are not alphanumeric.
    const std::string folded = ascii_lower(text::trim_white_space(name));
    if (is_one_of(folded, exact_names)) return true;
    for (std::string_view part : telling_parts)
        if (folded.find(part) != std::string::npos) return true;
    const std::string_view word = last_word(name);
    return !word.empty() && is_one_of(text::to_lower(word), telling_last_words);
}

std::optional<AuthScheme> split_auth_scheme(std::string_view value) {
    const std::string_view trimmed = text::trim_white_space(value);
    // The scheme ends at the first white space. A value with none, such as a lone "Bearer", has no
    // scheme.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        Decoded d = decode_at(trimmed, pos);
        if (!is_white_space(d.c)) {
            pos = d.end;
            continue;
        }
        const std::string_view scheme = trimmed.substr(0, pos);
        if (!is_one_of(ascii_lower(scheme), auth_schemes)) return std::nullopt;
        return AuthScheme{scheme, trim_start(trimmed.substr(d.end))};
    }
    return std::nullopt;
}

std::string mask_credential(std::string_view credential) {
    const std::string rest = ascii_lower(text::trim_white_space(without_references(credential)));
    // A credential made only of references, blanks or a bare scheme word is kept as written:
    // "{{token}}" stays, while "abc{{x}}" leaves "abc" and is masked.
    if (rest.empty() || rest == "basic" || rest == "token" || rest == "bearer") return std::string(credential);
    return std::string(mask);
}

std::string mask_value(std::string_view name, std::string_view value) {
    if (auto scheme = split_auth_scheme(value)) {
        std::string out(scheme->scheme);
        // One blank rejoins scheme and credential, whatever white space stood between them, and
        // the scheme keeps its case. "Bearer  abc" under any name becomes "Bearer " and the mask.
        out += ' ';
        out += mask_credential(scheme->credential);
        return out;
    }
    if (is_sensitive_name(name)) return mask_credential(value);
    return std::string(value);
}

void mask_json_value(json::Value& value, std::string_view path, std::vector<std::string>& paths) {
    std::string walk(path);
    mask_members(value, walk, paths);
}

MaskedJson mask_sensitive_json(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        // A body nested past the reader's limit may still hold credentials near its top; it is
        // kept out of the example whole rather than stored as received.
        if (parsed.error().message.starts_with("recursion limit exceeded")) return {std::string(mask), {""}};
        // Text that is not JSON, such as plain text or HTML, is returned as received, with no
        // paths.
        return {std::string(text), {}};
    }
    // Parsed bodies are always written back by json::write from the sorted value, even when
    // nothing is masked, so they need not match the received text.
    json::Value value = json::sorted(*parsed);
    MaskedJson out;
    mask_json_value(value, "", out.paths);
    out.text = json::write(value);
    return out;
}

}  // namespace quorvane::docs
