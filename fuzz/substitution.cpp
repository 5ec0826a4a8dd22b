// Substitution of "{{name}}" references. The first line is the text; every further line is a
// variable, "name=value" (split at the first "="), in the project's scope.
#include <algorithm>

#include "fuzz.h"
#include "variables/scopes.h"

namespace quorvane::fuzz {

std::vector<std::string> seeds() {
    return {
        "{{base}}/orders/{{id}}?at={{$timestamp}}\nbase=https://{{host}}\nhost=shop.example\nid={{ $randomInt }}",
        "{{a}}\na={{b}}\nb={{c}}\nc={{d}}\nd={{e}}\ne={{f}}\nf={{g}}\ng=end",
        "<{{a}}>\na={{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}{{a}}",
        "{{{name}}} {{a{{b}} {{}} {{ unclosed\na{{b=Z\n=empty",
    };
}

void test_one(std::string_view input) {
    std::string_view text = input.substr(0, input.find('\n'));
    variables::Scopes scopes;
    std::size_t longest_value = 36;  // the length of a "$guid" value
    for (std::size_t at = text.size(); at < input.size();) {
        std::size_t start = at + 1;
        std::size_t end = std::min(input.find('\n', start), input.size());
        std::string_view line = input.substr(start, end - start);
        std::size_t equals = line.find('=');
        std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 1);
        scopes.project.insert_or_assign(std::string(line.substr(0, equals)), std::string(value));
        longest_value = std::max(longest_value, value.size());
        at = end;
    }

    // A smaller growth limit than requests get: the same rule, at a hundredth of the cost.
    constexpr std::size_t max_growth = std::size_t{1} << 16;
    std::string out = variables::resolve_with_depth(text, scopes, variables::resolve_depth, max_growth);
    if (text.find("{{") == std::string_view::npos) expect(out == text, "a text without references changed", out);

    // Bounded whatever the values: the growth limit, then at most a stored value per level on
    // the way down and the unexpanded rest of each level on the way back.
    std::size_t bound = 2 * text.size() + max_growth +
                        (2 * std::size_t{variables::resolve_depth} + 3) * longest_value;
    if (out.size() > bound)
        fail("substitution grew past its bound", std::to_string(out.size()) + " > " + std::to_string(bound));

    // Without variables only the dynamic names, all of which start with "$", change anything.
    if (text.find('$') == std::string_view::npos) {
        std::string plain = variables::resolve_with_depth(text, variables::Scopes{}, variables::resolve_depth);
        expect(plain == text, "a text changed without variables", plain);
    }
}

}  // namespace quorvane::fuzz
