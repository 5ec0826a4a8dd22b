#include "variables/scopes.h"

#include <fmt/format.h>

#include <random>

#include "model/uuid.h"
#include "text/unicode.h"

namespace quorvane::variables {

VariableMap enabled_map(const std::vector<model::Variable>& variables) {
    VariableMap map;
    for (const auto& v : variables) {
        // insert_or_assign, not emplace: the later duplicate must win.
        if (v.enabled) map.insert_or_assign(v.key, v.value);
    }
    return map;
}

Scopes Scopes::from_sources(const std::vector<model::Variable>& globals,
                            const std::vector<model::Variable>& project,
                            const std::vector<model::Variable>& environment) {
    Scopes s;
    s.globals = enabled_map(globals);
    s.project = enabled_map(project);
    s.environment = enabled_map(environment);
    return s;
}

std::optional<std::string_view> Scopes::get(std::string_view name) const {
    const std::string key(name);
    for (const VariableMap* map : {&local, &iteration_data, &environment, &project, &globals}) {
        if (auto it = map->find(key); it != map->end()) return std::string_view(it->second);
    }
    return std::nullopt;
}

std::string unix_timestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    return fmt::format("{}", floor<seconds>(at).time_since_epoch().count());
}

std::string iso_timestamp(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    // floor, not duration_cast: before 1970 the cast would round toward the epoch.
    auto ms = floor<milliseconds>(at);
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss time{ms - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(),
                       time.subseconds().count());
}

namespace {

std::string random_int() {
    // One generator per thread, so concurrent resolutions never share its state.
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> range(0, 1000);
    return fmt::format("{}", range(generator));
}

std::optional<std::string> dynamic_value(std::string_view name) {
    if (name == "$guid") return model::new_id();
    if (name == "$timestamp") return unix_timestamp(std::chrono::system_clock::now());
    if (name == "$isoTimestamp") return iso_timestamp(std::chrono::system_clock::now());
    if (name == "$randomInt") return random_int();
    return std::nullopt;
}

constexpr std::string_view open_mark = "{{";
constexpr std::string_view close_mark = "}}";

// One substitution's output and the size past which it stops expanding.
struct Expansion {
    std::string out;
    std::size_t limit;
};

// Appends `text` with its references replaced to `ex.out`. Answers false once the output has
// passed its limit: the reference where that was seen and the rest of `text` are then appended
// as written, and every enclosing level appends its own rest as written too.
bool expand(std::string_view text, const Scopes& scopes, std::uint8_t depth, Expansion& ex) {
    std::string_view rest = text;
    for (;;) {
        auto open = rest.find(open_mark);
        if (open == std::string_view::npos) {
            ex.out += rest;
            return true;
        }
        ex.out += rest.substr(0, open);
        auto close = rest.find(close_mark, open + open_mark.size());
        if (close == std::string_view::npos) {
            ex.out += rest.substr(open);
            return true;
        }
        // Checked before each reference: what one reference adds is at most one stored value
        // (or a nested expansion that checks the same), so the output stays near the limit.
        if (ex.out.size() > ex.limit) {
            ex.out += rest.substr(open);
            return false;
        }
        std::string_view reference = rest.substr(open, close + close_mark.size() - open);
        std::string_view inner =
            reference.substr(open_mark.size(), reference.size() - open_mark.size() - close_mark.size());
        std::string_view name = text::trim_white_space(inner);
        rest = rest.substr(close + close_mark.size());

        if (name.starts_with('$')) {
            // Scopes are never consulted for these, even when a variable has the exact key.
            if (auto value = dynamic_value(name)) ex.out += *value;
            else ex.out += reference;
        } else if (auto value = scopes.get(name)) {
            if (depth == 0) {
                ex.out += *value;
            } else if (!expand(*value, scopes, depth - 1, ex)) {
                ex.out += rest;
                return false;
            }
        } else {
            ex.out += reference;
        }
    }
}

}  // namespace

std::string resolve_with_depth(std::string_view text, const Scopes& scopes, std::uint8_t depth,
                               std::size_t max_growth) {
    Expansion ex{std::string(), text.size() + max_growth};
    ex.out.reserve(text.size());
    expand(text, scopes, depth, ex);
    return std::move(ex.out);
}

}  // namespace quorvane::variables
