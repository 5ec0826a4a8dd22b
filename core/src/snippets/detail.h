// Helpers shared by the snippet builder and its renderers.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::snippets::detail {

// Upper-cases ASCII letters only: a method is shown as typed apart from its case.
inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The header as libcurl takes it. libcurl drops a header whose value is blank (and with it its
// own header of that name); "Name;" is how it sends one with an empty value.
inline std::string header_line(std::string_view name, std::string_view value) {
    std::string line(name);
    if (value.find_first_not_of(" \t") == std::string_view::npos) {
        line += ';';
    } else {
        line += ": ";
        line += value;
    }
    return line;
}

}  // namespace quorvane::snippets::detail
