// The text the Markdown parser reads. md4c 0.4.8 takes a table's delimiter row only when each of
// its cells is at least three characters long ("---", ":-:"), while the pipe-table syntax takes
// one hyphen ("|-|-|", ":-|-:"). Before parsing, the short cells of a delimiter row are widened to
// three characters, and the text the parser reports is read back from the source: the widening
// decides what becomes a table and changes no text that is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::docs {

class ParserText {
public:
    // `padding` zero bytes follow the text. Nothing is widened when the widened text would be
    // longer than `max_size`.
    ParserText(std::string_view source, std::size_t padding, std::size_t max_size);

    // Without the padding.
    std::string_view text() const { return std::string_view(text_).substr(0, size_); }

    // The source's text for a span of `text()`; any other span as it is. Spans asked for one
    // after another in text order cost nothing to find.
    std::string_view source_text(std::string_view span);

private:
    // Hyphens added at `at` (an offset into `text_`); `before` were added ahead of them.
    struct Insertion {
        std::size_t at;
        std::size_t count;
        std::size_t before;
    };

    std::size_t source_offset(std::size_t offset);

    std::string_view source_;
    std::string text_;
    std::size_t size_ = 0;
    std::vector<Insertion> insertions_;
    // The first insertion past the offset last looked up.
    std::size_t next_ = 0;
};

}  // namespace quorvane::docs
