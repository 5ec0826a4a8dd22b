#include "commands/error.h"

#include <fmt/format.h>

namespace quorvane::commands {

CommandError CommandError::not_found(std::string_view kind, std::string_view id) {
    return {"notFound", fmt::format("{} {} not found", kind, id)};
}

CommandError CommandError::internal_unavailable() {
    return {"internal", "the local database is unavailable after an earlier failure"};
}

// Both lower errors already carry their whole display text.
CommandError from(const store::StoreError& error) { return {"store", error.message}; }
CommandError from(const runner::data::DataError& error) { return {"data", error.message}; }

void write_json(json::Writer& w, const CommandError& error) {
    w.begin_object();
    w.key("code").string(error.code);
    w.key("message").string(error.message);
    w.end_object();
}

std::string to_json(const CommandError& error) {
    json::Writer w;
    write_json(w, error);
    return w.take();
}

}  // namespace quorvane::commands
