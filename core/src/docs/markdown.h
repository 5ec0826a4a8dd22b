// Descriptions written in Markdown, rendered to HTML that is safe to put into the page.
//
// The dialect is CommonMark with three extensions: tables, strikethrough and task lists. Raw HTML
// in the source is written as escaped text, never as markup; link and image destinations are
// checked after their character references are decoded, and any that is not a plain relative
// reference or an allowed scheme becomes "#". Titles and alt texts are escaped.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::docs {

enum class LinkKind {
    // http, https and mailto.
    Link,
    // http and https.
    Image,
};

// Renders the whole source. Never fails.
std::string render_markdown(std::string_view source);

// Whether a destination (its character references already decoded) may stay: it has no ":", a
// "#", "/" or "?" comes before its first ":", or what comes before that ":" (white space and
// control characters removed, ASCII lower-cased) is an allowed scheme for the kind.
bool is_allowed_url(std::string_view url, LinkKind kind);

// The destination as received when it may stay, else "#".
std::string_view safe_url(std::string_view url, LinkKind kind);

// Decodes one character reference as the source wrote it ("&#58;", "&#x3A;", "&colon;"): a
// numeric reference to its character (U+FFFD for zero, surrogates and values past U+10FFFF), a
// named one that stands for ASCII text to that text. Any other named reference stays as written,
// so that it is written escaped and no browser decodes it into something that was not checked.
std::string decode_character_reference(std::string_view reference);

}  // namespace quorvane::docs
