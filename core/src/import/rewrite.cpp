#include "import/rewrite.h"

#include <array>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvane::import {

namespace {

// Bytes that may start something in code, and in template text; every other byte is copied.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet byte_set(std::string_view members) {
    ByteSet set{};
    for (char c : members) set[static_cast<unsigned char>(c)] = true;
    return set;
}

constexpr ByteSet code_bytes = byte_set("\"'/`{}p");
constexpr ByteSet template_bytes = byte_set("\\$`");

std::size_t next_of(std::string_view s, std::size_t pos, const ByteSet& set) {
    while (pos < s.size() && !set[static_cast<unsigned char>(s[pos])]) ++pos;
    return pos;
}

// Whether the character before `pos` would make a "pm." there the tail of a longer name or a
// member: a letter or digit in the Unicode sense, "_", "$" or ".".
bool continues_name(std::string_view s, std::size_t pos) {
    if (pos == 0) return false;
    auto last = static_cast<unsigned char>(s[pos - 1]);
    if (last < 0x80) {
        return (last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z') || (last >= '0' && last <= '9') ||
               last == '_' || last == '$' || last == '.';
    }
    // Decode the previous character backwards from at most four bytes before.
    const std::size_t back = pos < 4 ? pos : 4;
    const auto* start = reinterpret_cast<const std::uint8_t*>(s.data() + pos - back);
    int32_t offset = static_cast<int32_t>(back);
    UChar32 c;
    U8_PREV(start, 0, offset, c);
    if (c < 0) return false;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// One open construct of the scan: a template literal, or the code of one of its "${…}"
// expressions with the count of the braces opened inside it.
struct Open {
    bool is_template;
    std::size_t depth = 0;
};

}  // namespace

// The scan keeps its nesting on a heap stack, not in calls, so a template nested a hundred
// thousand levels deep costs memory in proportion to the text and nothing of the thread's stack.
std::string rewrite_pm_to_qrv(std::string_view s) {
    const std::size_t n = s.size();
    std::string out;
    out.reserve(n + 16);
    // Input up to `pending` is in the output; everything after it is copied in one run when the
    // scan writes something of its own, or at the end.
    std::size_t pending = 0;
    std::size_t pos = 0;
    std::vector<Open> open;

    while (pos < n) {
        if (!open.empty() && open.back().is_template) {
            pos = next_of(s, pos, template_bytes);
            if (pos == n) break;
            switch (s[pos]) {
                case '\\': pos += 2; break;  // an escaped backtick or "${" does nothing
                case '$':
                    if (pos + 1 < n && s[pos + 1] == '{') {
                        pos += 2;
                        open.push_back({false});
                    } else {
                        ++pos;
                    }
                    break;
                default:  // the closing backtick
                    ++pos;
                    open.pop_back();
            }
            continue;
        }

        const bool expression = !open.empty();
        pos = next_of(s, pos, code_bytes);
        if (pos == n) break;
        const char c = s[pos];
        switch (c) {
            case '"':
            case '\'': {
                // A backslash skips whatever follows it; a line feed does not end the literal.
                std::size_t i = pos + 1;
                while (i < n && s[i] != c) i += s[i] == '\\' ? 2 : 1;
                pos = i < n ? i + 1 : n;
                break;
            }
            case '/': {
                const char next = pos + 1 < n ? s[pos + 1] : '\0';
                if (next == '/') {
                    // The line feed itself is scanned as code.
                    const std::size_t end = s.find('\n', pos + 2);
                    pos = end == std::string_view::npos ? n : end;
                } else if (next == '*') {
                    const std::size_t end = s.find("*/", pos + 2);
                    pos = end == std::string_view::npos ? n : end + 2;
                } else {
                    ++pos;  // division, or a regular-expression literal scanned as code
                }
                break;
            }
            case '`':
                ++pos;
                open.push_back({true});
                break;
            case '{':
                if (expression) ++open.back().depth;
                ++pos;
                break;
            case '}':
                ++pos;
                if (!expression) break;
                if (open.back().depth == 0) open.pop_back();  // back in the template's text
                else --open.back().depth;
                break;
            default:  // 'p'
                if (s.compare(pos, 3, "pm.") != 0) {
                    ++pos;
                    break;
                }
                if (!continues_name(s, pos)) {
                    out.append(s, pending, pos - pending);
                    out += "qrv.";
                    pending = pos + 3;
                }
                pos += 3;
        }
    }
    if (pending < n) out.append(s, pending, n - pending);
    return out;
}

}  // namespace quorvane::import
