// Markdown descriptions rendered to HTML for the page: whatever the source, the output holds
// only the markup the renderer writes itself, with safe link and image destinations.
#include <algorithm>
#include <array>
#include <string>

#include "docs/markdown.h"
#include "fuzz.h"
#include "json/json.h"

namespace quorvane::fuzz {

namespace {

constexpr std::array<std::string_view, 28> tags{"a",  "blockquote", "br",     "code",  "del",   "em", "h1",
                                                "h2", "h3",         "h4",     "h5",    "h6",    "hr", "img",
                                                "input", "li",      "ol",     "p",     "pre",   "strong", "table",
                                                "tbody", "td",      "th",     "thead", "tr",    "u",  "ul"};
constexpr std::array<std::string_view, 10> attributes{"href", "src",  "alt",   "title",   "class",
                                                      "start", "type", "style", "disabled", "checked"};

bool one_of(std::string_view word, auto list) { return std::find(list.begin(), list.end(), word) != list.end(); }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A written destination as a browser reads it: either relative (no scheme before the first of
// "/?#", or characters no scheme has) or of an allowed scheme.
void check_destination(std::string_view value, bool image, std::string_view html) {
    std::string url(value);
    for (auto [escaped, plain] : {std::pair{"&amp;", "&"}, std::pair{"&#39;", "'"}}) {
        for (std::size_t at; (at = url.find(escaped)) != std::string::npos;) url.replace(at, std::string_view(escaped).size(), plain);
    }
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos || url.find_first_of("/?#") < colon) return;
    const std::string scheme = lower(std::string_view(url).substr(0, colon));
    const bool scheme_like = !scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z' &&
                             std::all_of(scheme.begin(), scheme.end(), [](char c) {
                                 return is_lower_or_digit(c) || c == '+' || c == '-' || c == '.';
                             });
    if (!scheme_like) return;
    const bool allowed = scheme == "http" || scheme == "https" || (!image && scheme == "mailto");
    if (!allowed) fail("a destination of a refused scheme was written", excerpt(html));
}

// Walks the output: text between tags has no "<" or ">" and only character references after
// "&"; every tag is one the renderer writes, with its attributes, quoted. Answers how many
// hyphens the text between tags holds.
std::size_t check_html(std::string_view html) {
    std::size_t hyphens = 0;
    if (lower(html).find("<script") != std::string::npos) fail("the output holds a script tag", excerpt(html));
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '>') fail("a bare \">\" in text", excerpt(html.substr(pos)));
        if (c == '&') {
            std::size_t end = pos + 1;
            while (end < html.size() && (is_lower_or_digit(html[end]) || html[end] == '#' || (html[end] >= 'A' && html[end] <= 'Z'))) ++end;
            if (end == pos + 1 || end == html.size() || html[end] != ';') fail("a bare \"&\" in text", excerpt(html.substr(pos)));
            pos = end + 1;
            continue;
        }
        if (c != '<') {
            if (c == '-') ++hyphens;
            ++pos;
            continue;
        }
        const std::size_t start = pos++;
        if (pos < html.size() && html[pos] == '/') ++pos;
        std::size_t name_end = pos;
        while (name_end < html.size() && is_lower_or_digit(html[name_end])) ++name_end;
        const std::string_view name = html.substr(pos, name_end - pos);
        if (!one_of(name, tags)) fail("a tag the renderer does not write", excerpt(html.substr(start)));
        pos = name_end;
        // Attributes: ` name` or ` name="value"`, the value free of quotes and angle brackets.
        while (pos < html.size() && html[pos] == ' ') {
            std::size_t attribute_end = ++pos;
            while (attribute_end < html.size() && html[attribute_end] >= 'a' && html[attribute_end] <= 'z') ++attribute_end;
            const std::string_view attribute = html.substr(pos, attribute_end - pos);
            if (!one_of(attribute, attributes)) fail("an attribute the renderer does not write", excerpt(html.substr(start)));
            pos = attribute_end;
            if (pos < html.size() && html[pos] == '=') {
                if (pos + 1 >= html.size() || html[pos + 1] != '"') fail("an unquoted attribute", excerpt(html.substr(start)));
                const std::size_t value_end = html.find('"', pos + 2);
                if (value_end == std::string_view::npos) fail("an attribute value never closed", excerpt(html.substr(start)));
                const std::string_view value = html.substr(pos + 2, value_end - pos - 2);
                if (value.find_first_of("<>") != std::string_view::npos) fail("an angle bracket in an attribute", excerpt(value));
                if (attribute == "href" || attribute == "src") check_destination(value, attribute == "src", html.substr(start));
                pos = value_end + 1;
            }
        }
        if (pos >= html.size() || html[pos] != '>') fail("a tag not closed where its attributes end", excerpt(html.substr(start)));
        ++pos;
    }
    return hyphens;
}

}  // namespace

std::vector<std::string> seeds() {
    return {
        "# Orders\n\nLists *orders* and **totals**, ~~old~~ `code`.\n\n- [x] done\n- [ ] open\n\n1. one\n2. two\n",
        "| a | b |\n|:--|--:|\n| 1 | 2 |\n\n> quoted [link](https://example.com \"t\") ![img](http://x/i.png \"i\")\n",
        "```js\npm.test('<b>')\n```\n\n<script>alert(1)</script>\n\n<b onclick=\"x\">raw</b> &amp; &copy; &#58;\n",
        "[a](javascript:alert(1)) [b](jav&#x61;script:x) [c](  mailto:a@b ) ![d](data:image/png;base64,AA)\n",
        "3. three\n\n---\n\nline  \nbreak\\\nend <http://auto.link> www.example.com\n",
        "a | b\n:-|-:\n-|-\n\n> | x |\n> |-|\n\n```\n| c | d |\n|-|-|\n```\n\ne\nf | g\n-|-\n",
    };
}

void test_one(std::string_view input) {
    std::string html = docs::render_markdown(input);
    // Text shows as the source wrote it, whatever the parser was given to read: a hyphen in the
    // output's text is one of the source's, or a character reference decoded.
    const auto most_hyphens = std::size_t(std::ranges::count(input, '-') + std::ranges::count(input, '&'));
    expect(check_html(html) <= most_hyphens, "the output shows hyphens the source does not hold", excerpt(input));
    if (json::valid_utf8(input)) expect(json::valid_utf8(html), "valid UTF-8 rendered as invalid UTF-8", excerpt(input));
}

}  // namespace quorvane::fuzz
