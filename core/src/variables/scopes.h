// The variable scopes and the substitution of "{{name}}" references in request texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/variable.h"

namespace quorvane::variables {

// Name to value, in byte order of the names.
using VariableMap = std::map<std::string, std::string>;

// The five maps a reference is resolved from. Owned and changed only by the runner and the
// scripts it runs; resolution only reads it.
struct Scopes {
    VariableMap globals;
    VariableMap project;
    VariableMap environment;
    VariableMap iteration_data;
    VariableMap local;

    // The enabled variables of each list; the iteration data and local maps start empty.
    // Without an active environment, pass an empty list.
    static Scopes from_sources(const std::vector<model::Variable>& globals,
                               const std::vector<model::Variable>& project,
                               const std::vector<model::Variable>& environment);

    // The value of the first map holding `name`, in the order local, iteration data,
    // environment, project, globals. Exact bytes: no trimming, case matters. The stored value
    // is handed out as it is, references unresolved; it stays valid while the map is unchanged.
    std::optional<std::string_view> get(std::string_view name) const;

    bool operator==(const Scopes&) const = default;
};

// The enabled variables of one list; of two with the same key the later one wins, and a
// disabled one never hides an enabled one.
VariableMap enabled_map(const std::vector<model::Variable>& variables);

// The depth every caller passes: six lookups along a chain of references.
inline constexpr std::uint8_t resolve_depth = 5;

// How far substitution may grow one text. Values that refer to each other several times grow
// exponentially with the depth (sixteen references in a 92-byte value reach 84 MB), so past
// this the expansion stops; no real request comes near it.
inline constexpr std::size_t max_substitution_growth = std::size_t{4} << 20;

// Replaces each "{{name}}" in one left-to-right pass. A found value is itself resolved while
// `depth` is above 0; "$guid", "$timestamp", "$isoTimestamp" and "$randomInt" give a fresh
// value at each occurrence; anything unresolved stays exactly as written. Once the result has
// grown by more than `max_growth` bytes, the references after that point stay as written too,
// as they do past the depth. Never fails.
std::string resolve_with_depth(std::string_view text, const Scopes& scopes, std::uint8_t depth,
                               std::size_t max_growth = max_substitution_growth);

// The texts of "$timestamp" and "$isoTimestamp" for a given instant: whole seconds since
// 1970 (rounded down), and UTC with three truncated fractional digits and "Z".
std::string unix_timestamp(std::chrono::system_clock::time_point at);
std::string iso_timestamp(std::chrono::system_clock::time_point at);

}  // namespace quorvane::variables
