// Current values of variables, kept on this computer only.
#include "store/detail.h"
#include "support/try.h"

namespace quorvane::store {

// These names are the text stored in local_values.scope, and migration step 2 writes 'project' to
// match. Renaming one would leave existing rows unreachable. A value outside the three enumerators
// falls through the switch and yields an empty name.
std::string_view scope_name(LocalScope scope) {
    switch (scope) {
        case LocalScope::Environment: return "environment";
        case LocalScope::Project: return "project";
        case LocalScope::Globals: return "globals";
    }
    return {};
}

// Tries each scope's name in turn, so unknown text, the empty string included, gives nullopt.
std::optional<LocalScope> parse_scope(std::string_view name) {
    for (auto scope : {LocalScope::Environment, LocalScope::Project, LocalScope::Globals}) {
        if (scope_name(scope) == name) return scope;
    }
    return std::nullopt;
}

Result<LocalValues> Store::get_local_values(LocalScope scope, std::string_view owner_id) const {
    auto query = TRY(db_.prepare("SELECT key, value FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
    TRY(query.bind(1, scope_name(scope)));
    TRY(query.bind(2, owner_id));
    LocalValues values;
    while (TRY(query.step())) values.insert_or_assign(std::string(query.text(0)), std::string(query.text(1)));
    return values;
}

Result<void> Store::replace_local_values(LocalScope scope, std::string_view owner_id,
                                         const LocalValues& values) const {
    // The clear and the inserts share one transaction, so a failed insert leaves the previous
    // values in place. An empty map only clears.
    auto transaction = TRY(Transaction::begin(db_));

    auto clear = TRY(db_.prepare("DELETE FROM local_values WHERE scope = ?1 AND owner_id = ?2"));
    TRY(clear.bind(1, scope_name(scope)));
    TRY(clear.bind(2, owner_id));
    TRY(clear.run());

    auto insert = TRY(db_.prepare("INSERT INTO local_values (scope, owner_id, key, value) VALUES (?1, ?2, ?3, ?4)"));
    TRY(insert.bind(1, scope_name(scope)));
    TRY(insert.bind(2, owner_id));
    for (const auto& [key, value] : values) {  // ascending key order
        TRY(insert.bind(3, key));
        TRY(insert.bind(4, value));
        TRY(insert.run());
        // Scope and owner stay bound across the reset, so only key and value are rebound for the
        // next pair.
        insert.reset();
    }
    return transaction.commit();
}

}  // namespace quorvane::store
