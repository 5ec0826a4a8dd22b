/*
 * Reads and writes a Scripts object. read_fields hands each known key's index to the callback,
 * which stores the string in the matching text; an absent key leaves its text empty.
 */
#include "model/scripts.h"

#include "support/try.h"

namespace quorvane::model {

json::Result<Scripts> read_scripts(json::Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"preRequest", "test"};
    Scripts scripts;
    TRY(json::read_fields(c, "struct Scripts", keys, [&](std::size_t field) -> json::Result<void> {
        // Only two keys exist, so any index other than 0 is "test".
        if (field == 0) scripts.pre_request = TRY(json::read_string(c));
        else scripts.test = TRY(json::read_string(c));
        return {};
    }));
    return scripts;
}

void write_scripts(json::Writer& w, const Scripts& scripts) {
    w.begin_object();
    w.key("preRequest").string(scripts.pre_request);
    w.key("test").string(scripts.test);
    w.end_object();
}

}  // namespace quorvane::model
