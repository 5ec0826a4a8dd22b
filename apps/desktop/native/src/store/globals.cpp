// The global variables: at most one row holding the whole list.
#include "store/detail.h"
#include "support/try.h"

namespace quorvane::store {

Result<std::vector<model::Variable>> Store::get_globals() const {
    auto query = TRY(db_.prepare("SELECT doc FROM globals LIMIT 1"));
    // An empty table reads as an empty list, not as an error.
    if (!TRY(query.step())) return std::vector<model::Variable>{};
    return TRY(detail::stored(model::variables_from_text(query.text(0))));
}

Result<void> Store::save_globals(const std::vector<model::Variable>& variables) const {
    auto doc = TRY(detail::storable(model::variables_to_json(variables)));
    // The delete and the insert share one transaction, so the table keeps at most one row and a
    // failed insert restores the previous one.
    auto transaction = TRY(Transaction::begin(db_));
    TRY(db_.execute("DELETE FROM globals"));
    auto insert = TRY(db_.prepare("INSERT INTO globals (doc) VALUES (?1)"));
    TRY(insert.bind(1, doc));
    TRY(insert.run());
    return transaction.commit();
}

}  // namespace quorvane::store
