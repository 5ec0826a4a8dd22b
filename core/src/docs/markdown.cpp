// Markdown to HTML over md4c's parse events, with our own writer: md4c parses in one pass and
// calls back for every block, span and piece of text; this file decides what each becomes.
#include "docs/markdown.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <limits>

#include <md4c.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "docs/detail/delimiter_rows.h"
#include "text/unicode.h"

namespace quorvane::docs {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The named references of HTML whose text is ASCII: the only ones that could spell a scheme, a
// colon or a separator, and so the only ones a destination check must see decoded.
struct NamedReference {
    std::string_view name;
    std::string_view text;
};
constexpr std::array<NamedReference, 46> ascii_references{{
    {"AMP", "&"},     {"DiacriticalGrave", "`"}, {"GT", ">"},      {"Hat", "^"},       {"LT", "<"},
    {"NewLine", "\n"}, {"QUOT", "\""},           {"Tab", "\t"},    {"UnderBar", "_"},  {"VerticalLine", "|"},
    {"amp", "&"},     {"apos", "'"},             {"ast", "*"},     {"bsol", "\\"},     {"colon", ":"},
    {"comma", ","},   {"commat", "@"},           {"dollar", "$"},  {"equals", "="},    {"excl", "!"},
    {"fjlig", "fj"},  {"grave", "`"},            {"gt", ">"},      {"lbrace", "{"},    {"lbrack", "["},
    {"lcub", "{"},    {"lowbar", "_"},           {"lpar", "("},    {"lsqb", "["},      {"lt", "<"},
    {"midast", "*"},  {"num", "#"},              {"percnt", "%"},  {"period", "."},    {"plus", "+"},
    {"quest", "?"},   {"quot", "\""},            {"rbrace", "}"},  {"rbrack", "]"},    {"rcub", "}"},
    {"rpar", ")"},    {"rsqb", "]"},             {"semi", ";"},    {"sol", "/"},       {"verbar", "|"},
    {"vert", "|"},
}};

// HTML text and attribute values: the three markup characters, and both quotes for attributes.
constexpr std::array<std::string_view, 256> html_escapes = [] {
    std::array<std::string_view, 256> table{};
    table['&'] = "&amp;";
    table['<'] = "&lt;";
    table['>'] = "&gt;";
    table['"'] = "&quot;";
    table['\''] = "&#39;";
    return table;
}();

void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view entity = html_escapes[static_cast<unsigned char>(text[i])];
        if (entity.empty()) continue;
        out.append(text, run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text, run);
}

// A destination in an attribute: characters a URL may hold stand as they are, "&" and "'" as
// references, everything else percent-encoded.
void append_url_escaped(std::string& out, std::string_view url) {
    static constexpr std::string_view kept = "-_.+!*(),%#@?=;:/$~";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : url) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kept.find(ch) != kept.npos) {
            out += ch;
        } else if (ch == '&') {
            out += "&amp;";
        } else if (ch == '\'') {
            out += "&#39;";
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

std::string_view view(const MD_CHAR* text, MD_SIZE size) { return {text, size}; }

// An attribute's text with its references decoded and NUL characters replaced.
std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    if (!attribute.text) return out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        std::string_view part = view(attribute.text + begin, end - begin);
        switch (attribute.substr_types[i]) {
            case MD_TEXT_ENTITY: out += decode_character_reference(part); break;
            case MD_TEXT_NULLCHAR: out += replacement_character; break;
            default: out += part;
        }
    }
    return out;
}

class HtmlWriter {
public:
    // `parsed` is the text the parser reads; its text spans are cut to it and written as the
    // source has them.
    HtmlWriter(ParserText& parsed, std::size_t source_size) : parsed_(parsed) {
        out_.reserve(source_size + source_size / 2);
    }

    std::string take() { return std::move(out_); }

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
            case MD_BLOCK_DOC: break;
            case MD_BLOCK_QUOTE: out_ += "<blockquote>\n"; break;
            case MD_BLOCK_UL: out_ += "<ul>\n"; break;
            case MD_BLOCK_OL: {
                const auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                if (ol->start == 1) {
                    out_ += "<ol>\n";
                } else {
                    out_ += "<ol start=\"";
                    out_ += std::to_string(ol->start);
                    out_ += "\">\n";
                }
                break;
            }
            case MD_BLOCK_LI: {
                const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
                if (!li->is_task) {
                    out_ += "<li>";
                } else {
                    out_ += "<li class=\"task-list-item\"><input type=\"checkbox\" disabled";
                    if (li->task_mark == 'x' || li->task_mark == 'X') out_ += " checked";
                    out_ += ">";
                }
                break;
            }
            case MD_BLOCK_HR: out_ += "<hr>\n"; break;
            case MD_BLOCK_H: out_ += heading_tag(detail, false); break;
            case MD_BLOCK_CODE: {
                const auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
                out_ += "<pre><code";
                if (std::string language = attribute_text(code->lang); !language.empty()) {
                    out_ += " class=\"language-";
                    append_escaped(out_, language);
                    out_ += '"';
                }
                out_ += '>';
                break;
            }
            // Raw HTML shows as text: its lines arrive as text and are escaped there.
            case MD_BLOCK_HTML: break;
            case MD_BLOCK_P: out_ += "<p>"; break;
            case MD_BLOCK_TABLE: out_ += "<table>\n"; break;
            case MD_BLOCK_THEAD: out_ += "<thead>\n"; break;
            case MD_BLOCK_TBODY: out_ += "<tbody>\n"; break;
            case MD_BLOCK_TR: out_ += "<tr>\n"; break;
            case MD_BLOCK_TH: cell("<th", detail); break;
            case MD_BLOCK_TD: cell("<td", detail); break;
        }
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
            case MD_BLOCK_DOC: break;
            case MD_BLOCK_QUOTE: out_ += "</blockquote>\n"; break;
            case MD_BLOCK_UL: out_ += "</ul>\n"; break;
            case MD_BLOCK_OL: out_ += "</ol>\n"; break;
            case MD_BLOCK_LI: out_ += "</li>\n"; break;
            case MD_BLOCK_HR: break;
            case MD_BLOCK_H: out_ += heading_tag(detail, true); break;
            case MD_BLOCK_CODE: out_ += "</code></pre>\n"; break;
            case MD_BLOCK_HTML: break;
            case MD_BLOCK_P: out_ += "</p>\n"; break;
            case MD_BLOCK_TABLE: out_ += "</table>\n"; break;
            case MD_BLOCK_THEAD: out_ += "</thead>\n"; break;
            case MD_BLOCK_TBODY: out_ += "</tbody>\n"; break;
            case MD_BLOCK_TR: out_ += "</tr>\n"; break;
            case MD_BLOCK_TH: out_ += "</th>\n"; break;
            case MD_BLOCK_TD: out_ += "</td>\n"; break;
        }
        return 0;
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        // Inside an image only text is written: it is the image's alt text.
        if (image_depth_ > 0) {
            if (type == MD_SPAN_IMG) ++image_depth_;
            return 0;
        }
        switch (type) {
            case MD_SPAN_EM: out_ += "<em>"; break;
            case MD_SPAN_STRONG: out_ += "<strong>"; break;
            case MD_SPAN_CODE: out_ += "<code>"; break;
            case MD_SPAN_DEL: out_ += "<del>"; break;
            case MD_SPAN_U: out_ += "<u>"; break;
            case MD_SPAN_A: {
                const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
                out_ += "<a href=\"";
                append_url_escaped(out_, safe_url(attribute_text(a->href), LinkKind::Link));
                out_ += '"';
                title(a->title);
                out_ += '>';
                break;
            }
            case MD_SPAN_IMG: {
                const auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
                out_ += "<img src=\"";
                append_url_escaped(out_, safe_url(attribute_text(img->src), LinkKind::Image));
                out_ += "\" alt=\"";
                image_title_ = attribute_text(img->title);
                ++image_depth_;
                break;
            }
            // Not switched on: written as the text they hold.
            case MD_SPAN_LATEXMATH:
            case MD_SPAN_LATEXMATH_DISPLAY:
            case MD_SPAN_WIKILINK: break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type, void*) {
        if (image_depth_ > 0) {
            if (type == MD_SPAN_IMG && --image_depth_ == 0) {
                out_ += '"';
                if (!image_title_.empty()) {
                    out_ += " title=\"";
                    append_escaped(out_, image_title_);
                    out_ += '"';
                }
                out_ += '>';
            }
            return 0;
        }
        switch (type) {
            case MD_SPAN_EM: out_ += "</em>"; break;
            case MD_SPAN_STRONG: out_ += "</strong>"; break;
            case MD_SPAN_CODE: out_ += "</code>"; break;
            case MD_SPAN_DEL: out_ += "</del>"; break;
            case MD_SPAN_U: out_ += "</u>"; break;
            case MD_SPAN_A: out_ += "</a>"; break;
            default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view text) {
        // The parser has been seen to hand out a span that runs past the end of the source (it
        // reads a padding the caller gives it): nothing after the source's end is written.
        const std::string_view parsed = parsed_.text();
        const char* end = parsed.data() + parsed.size();
        if (text.data() >= parsed.data() && text.data() <= end && text.size() > std::size_t(end - text.data()))
            text = text.substr(0, std::size_t(end - text.data()));
        text = parsed_.source_text(text);
        switch (type) {
            case MD_TEXT_NULLCHAR: out_ += replacement_character; break;
            case MD_TEXT_BR: out_ += image_depth_ > 0 ? " " : "<br>\n"; break;
            case MD_TEXT_SOFTBR: out_ += image_depth_ > 0 ? " " : "\n"; break;
            case MD_TEXT_ENTITY: entity(text); break;
            // Raw HTML, block or inline, is text like any other.
            default: append_escaped(out_, text);
        }
        return 0;
    }

private:
    // A named reference this file does not decode goes out as written: in text the browser
    // decodes it (or shows it) as one character of text, which cannot become markup.
    void entity(std::string_view reference) {
        std::string decoded = decode_character_reference(reference);
        if (decoded == reference && is_plain_named_reference(reference)) out_ += reference;
        else append_escaped(out_, decoded);
    }

    static bool is_plain_named_reference(std::string_view reference) {
        if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return false;
        for (char c : reference.substr(1, reference.size() - 2))
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        return true;
    }

    void title(const MD_ATTRIBUTE& attribute) {
        std::string text = attribute_text(attribute);
        if (text.empty()) return;
        out_ += " title=\"";
        append_escaped(out_, text);
        out_ += '"';
    }

    void cell(std::string_view open, void* detail) {
        out_ += open;
        switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
            case MD_ALIGN_LEFT: out_ += " style=\"text-align: left\""; break;
            case MD_ALIGN_CENTER: out_ += " style=\"text-align: center\""; break;
            case MD_ALIGN_RIGHT: out_ += " style=\"text-align: right\""; break;
            case MD_ALIGN_DEFAULT: break;
        }
        out_ += '>';
    }

    static std::string_view heading_tag(void* detail, bool closing) {
        static constexpr std::array<std::string_view, 6> open{"<h1>", "<h2>", "<h3>", "<h4>", "<h5>", "<h6>"};
        static constexpr std::array<std::string_view, 6> close{"</h1>\n", "</h2>\n", "</h3>\n",
                                                               "</h4>\n", "</h5>\n", "</h6>\n"};
        unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        assert(level >= 1 && level <= 6);
        level = std::clamp(level, 1u, 6u);
        return closing ? close[level - 1] : open[level - 1];
    }

    ParserText& parsed_;
    std::string out_;
    // Images open inside the outermost one (alt texts may hold images).
    int image_depth_ = 0;
    std::string image_title_;
};

// Runs one callback of the parser; an exception (only running out of memory can raise one) must
// not unwind through md4c, so it stops the parse instead.
template <typename F>
int guarded(F&& callback) {
    try {
        return callback();
    } catch (...) {
        return -1;
    }
}

// Zero bytes after the copy of the source the parser reads.
constexpr std::size_t source_padding = 16;

HtmlWriter& writer(void* data) { return *static_cast<HtmlWriter*>(data); }

}  // namespace

std::string decode_character_reference(std::string_view reference) {
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') return std::string(reference);
    std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() == '#') {
        std::string_view digits = body.substr(1);
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || end != digits.data() + digits.size()) return std::string(reference);
        std::string out;
        const bool valid = error == std::errc() && value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (valid) text::append_utf8(out, static_cast<char32_t>(value));
        else out = replacement_character;
        return out;
    }
    for (const NamedReference& named : ascii_references)
        if (named.name == body) return std::string(named.text);
    return std::string(reference);
}

bool is_allowed_url(std::string_view url, LinkKind kind) {
    // The copy a browser's scheme check would see: no white space, no control characters, ASCII
    // letters lower-cased. Only what comes before its first ":" decides, so the copy stops there.
    std::string scheme;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(url.data());
    for (std::size_t pos = 0; pos < url.size();) {
        const auto byte = static_cast<unsigned char>(url[pos]);
        if (byte < 0x80) {
            ++pos;
            if (byte <= 0x20 || byte == 0x7F) continue;  // ASCII white space and controls
            if (byte == ':') {
                if (scheme == "http" || scheme == "https") return true;
                return kind == LinkKind::Link && scheme == "mailto";
            }
            if (byte == '#' || byte == '/' || byte == '?') return true;
            scheme += (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte);
            continue;
        }
        const std::size_t window = std::min<std::size_t>(url.size() - pos, 4);
        int32_t offset = 0;
        UChar32 c;
        U8_NEXT(bytes + pos, offset, static_cast<int32_t>(window), c);
        const bool dropped = c >= 0 && (u_isUWhiteSpace(c) || u_charType(c) == U_CONTROL_CHAR);
        if (!dropped) scheme.append(url, pos, static_cast<std::size_t>(offset));
        pos += static_cast<std::size_t>(offset);
    }
    // No ":" at all: a relative reference.
    return true;
}

std::string_view safe_url(std::string_view url, LinkKind kind) { return is_allowed_url(url, kind) ? url : "#"; }

std::string render_markdown(std::string_view text) {
    if (text.size() > std::numeric_limits<MD_SIZE>::max() - source_padding) {
        std::string out;
        append_escaped(out, text);
        return out;
    }
    // md4c (0.4.8) can read a little past the end of the text it is given, and report such
    // bytes as text: it parses a copy followed by zero bytes, and the writer cuts every span at
    // the copy's end. The copy has the short cells of table delimiter rows widened.
    ParserText parsed(text, source_padding, std::numeric_limits<MD_SIZE>::max() - source_padding);
    const std::string_view source = parsed.text();
    HtmlWriter html(parsed, text.size());
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* data) {
        return guarded([&] { return writer(data).enter_block(type, detail); });
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* data) {
        return guarded([&] { return writer(data).leave_block(type, detail); });
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* data) {
        return guarded([&] { return writer(data).enter_span(type, detail); });
    };
    parser.leave_span = [](MD_SPANTYPE type, void* detail, void* data) {
        return guarded([&] { return writer(data).leave_span(type, detail); });
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* data) {
        return guarded([&] { return writer(data).text(type, view(text, size)); });
    };
    // md4c fails only when memory runs out; the source then shows as escaped text.
    if (md_parse(source.data(), static_cast<MD_SIZE>(source.size()), &parser, &html) != 0) {
        std::string out;
        append_escaped(out, text);
        return out;
    }
    return html.take();
}

}  // namespace quorvane::docs
