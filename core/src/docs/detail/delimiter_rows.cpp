#include "docs/detail/delimiter_rows.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace quorvane::docs {

namespace {

// What the parser needs of a delimiter row's cell: hyphens, with the colons, up to this length.
constexpr std::size_t parsed_cell_length = 3;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a list item's marker with the blank after it at the start of `text`, or 0.
std::size_t list_marker(std::string_view text) {
    std::size_t end = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '*')) {
        end = 1;
    } else {
        while (end < text.size() && end < 9 && is_digit(text[end])) ++end;
        if (end == 0 || end == text.size() || (text[end] != '.' && text[end] != ')')) return 0;
        ++end;
    }
    return end < text.size() && is_blank(text[end]) ? end + 1 : 0;
}

// A line without the marks of the block quotes and, when asked, of the list items it stands in,
// and without blanks at either end.
std::string_view content(std::string_view line, bool list_items) {
    std::size_t start = 0;
    for (;;) {
        while (start < line.size() && is_blank(line[start])) ++start;
        if (start < line.size() && line[start] == '>') {
            ++start;
            continue;
        }
        const std::size_t marker = list_items ? list_marker(line.substr(start)) : 0;
        if (marker == 0) break;
        start += marker;
    }
    std::size_t end = line.size();
    while (end > start && is_blank(line[end - 1])) --end;
    return line.substr(start, end - start);
}

// The cells of a table row: pipes part them, except one at either end and escaped ones. A blank
// line has none.
std::size_t row_cells(std::string_view row) {
    if (row.empty()) return 0;
    std::size_t pipes = 0;
    bool ends_in_pipe = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        ends_in_pipe = false;
        if (row[i] == '\\') {
            ++i;
        } else if (row[i] == '|') {
            ++pipes;
            ends_in_pipe = i > 0;
        }
    }
    if (row.front() == '|') --pipes;
    if (ends_in_pipe) --pipes;
    return pipes + 1;
}

struct DelimiterCell {
    // Where its hyphens end, in the row.
    std::size_t hyphens_end;
    std::size_t length;
};

// Reads a delimiter row into `cells`: cells of hyphens with a colon at either end or both, parted
// by pipes with blanks around them, at least one pipe in all. A row that opens a list item ("- |
// -") is a list item to the parser, and so is read as none.
bool read_delimiter_row(std::string_view row, std::vector<DelimiterCell>& cells) {
    cells.clear();
    if (row.size() > 1 && row[0] == '-' && is_blank(row[1])) return false;
    std::size_t i = 0;
    bool piped = false;
    auto pipe = [&] {
        if (i >= row.size() || row[i] != '|') return false;
        piped = true;
        ++i;
        while (i < row.size() && is_blank(row[i])) ++i;
        return true;
    };
    pipe();
    while (i < row.size()) {
        const std::size_t begin = i;
        if (row[i] == ':') ++i;
        const std::size_t hyphens = i;
        while (i < row.size() && row[i] == '-') ++i;
        if (i == hyphens) return false;
        cells.push_back({i, 0});
        if (i < row.size() && row[i] == ':') ++i;
        cells.back().length = i - begin;
        while (i < row.size() && is_blank(row[i])) ++i;
        if (i < row.size() && !pipe()) return false;
    }
    return piped && !cells.empty();
}

// Where the line from `start` ends: at a line feed, a carriage return, or the end of the text.
std::size_t line_end(std::string_view text, std::size_t start) {
    const std::size_t feed = std::min(text.find('\n', start), text.size());
    const std::size_t carriage_return = text.substr(0, feed).find('\r', start);
    return std::min(carriage_return, feed);
}

}  // namespace

ParserText::ParserText(std::string_view source, std::size_t padding, std::size_t max_size) : source_(source) {
    text_.reserve(source.size() + padding);
    std::vector<DelimiterCell> cells;
    std::string_view previous_line;
    // The source up to here is in `text_`.
    std::size_t copied = 0;
    std::size_t added = 0;
    for (std::size_t start = 0; start < source.size();) {
        const std::size_t end = line_end(source, start);
        const std::string_view line = source.substr(start, end - start);
        std::size_t next = end;
        if (next < source.size()) next += source.compare(next, 2, "\r\n") == 0 ? 2 : 1;

        // Most lines are no delimiter row at their first character.
        const std::string_view row = content(line, false);
        const bool widen = !row.empty() && (row[0] == '|' || row[0] == '-' || row[0] == ':') &&
                           read_delimiter_row(row, cells) &&
                           std::any_of(cells.begin(), cells.end(),
                                       [](const DelimiterCell& cell) { return cell.length < parsed_cell_length; }) &&
                           row_cells(content(previous_line, true)) == cells.size();
        if (widen) {
            const std::size_t row_start = start + std::size_t(row.data() - line.data());
            for (const DelimiterCell& cell : cells) {
                if (cell.length >= parsed_cell_length) continue;
                const std::size_t at = row_start + cell.hyphens_end;
                text_.append(source, copied, at - copied);
                copied = at;
                const std::size_t count = parsed_cell_length - cell.length;
                insertions_.push_back({text_.size(), count, added});
                text_.append(count, '-');
                added += count;
            }
        }
        previous_line = line;
        start = next;
    }
    text_.append(source, copied);
    if (text_.size() > max_size) {
        text_.assign(source);
        insertions_.clear();
    }
    size_ = text_.size();
    text_.append(padding, '\0');
}

std::size_t ParserText::source_offset(std::size_t offset) {
    assert(offset <= size_);
    // Offsets come in text order but for a few: a step back is looked up afresh.
    if (next_ > 0 && insertions_[next_ - 1].at > offset) {
        auto after = std::upper_bound(insertions_.begin(), insertions_.end(), offset,
                                      [](std::size_t at, const Insertion& insertion) { return at < insertion.at; });
        next_ = std::size_t(after - insertions_.begin());
    }
    while (next_ < insertions_.size() && insertions_[next_].at <= offset) ++next_;
    if (next_ == 0) return offset;
    const Insertion& last = insertions_[next_ - 1];
    return offset - last.before - std::min(offset - last.at, last.count);
}

std::string_view ParserText::source_text(std::string_view span) {
    const std::less_equal<const char*> at_most;
    const char* text = text_.data();
    if (insertions_.empty() || !at_most(text, span.data()) || !at_most(span.data() + span.size(), text + size_))
        return span;
    const std::size_t begin = source_offset(std::size_t(span.data() - text));
    const std::size_t end = source_offset(std::size_t(span.data() - text) + span.size());
    return source_.substr(begin, end - begin);
}

}  // namespace quorvane::docs
