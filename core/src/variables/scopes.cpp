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

}  // namespace

std::string resolve_with_depth(std::string_view text, const Scopes& scopes, std::uint8_t depth) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest = text;
    for (;;) {
        auto open = rest.find(open_mark);
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, open);
        auto close = rest.find(close_mark, open + open_mark.size());
        if (close == std::string_view::npos) {
            out += rest.substr(open);
            return out;
        }
        std::string_view inner = rest.substr(open + open_mark.size(), close - open - open_mark.size());
        std::string_view name = text::trim_white_space(inner);

        bool resolved = false;
        if (name.starts_with('$')) {
            // Scopes are never consulted for these, even when a variable has the exact key.
            if (auto value = dynamic_value(name)) {
                out += *value;
                resolved = true;
            }
        } else if (auto value = scopes.get(name)) {
            if (depth > 0) out += resolve_with_depth(*value, scopes, depth - 1);
            else out += *value;
            resolved = true;
        }
        if (!resolved) out += rest.substr(open, close + close_mark.size() - open);
        rest = rest.substr(close + close_mark.size());
    }
}

}  // namespace quorvane::variables
