/*
 * Reads and writes variables and environments, singly or as lists, and wraps them as conversions
 * from text or json::Value and to JSON text. Each reader starts from defaults and lets
 * json::read_fields dispatch each known key by its index. json::require then checks the required
 * keys: "key" for a variable, "id" and "name" for an environment. Optional ids go through
 * read_optional_id, which accepts null before any UUID is parsed. The writers emit the fields in
 * key order; a variable with no id leaves out its "id" key.
 */
#include "model/variable.h"

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::model {

namespace {
// null reads as no id, like a missing key.
json::Result<std::optional<std::string>> read_optional_id(json::Cursor& c) {
    // take_null answers true after consuming a null, so read_id only ever sees non-null values.
    if (TRY(json::take_null(c))) return std::optional<std::string>{};
    // The id is kept as canonical text, so an upper-case or braced UUID comes back lower-case and
    // hyphenated.
    return std::optional<std::string>{TRY(read_id(c))};
}
}  // namespace

json::Result<Variable> read_variable(json::Cursor& c) {
    static constexpr std::array<std::string_view, 5> keys{"id", "key", "value", "enabled", "secret"};
    Variable v;
    auto seen = TRY(json::read_fields(c, "struct Variable", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: v.id = TRY(read_optional_id(c)); break;
            case 1: v.key = TRY(json::read_string(c)); break;
            case 2: v.value = TRY(json::read_string(c)); break;
            case 3: v.enabled = TRY(json::read_bool(c)); break;
            case 4: v.secret = TRY(json::read_bool(c)); break;
        }
        return {};
    }));
    // Only "key" is required; the id, value and both flags keep Variable's defaults when absent.
    TRY(json::require(keys, seen, {1}));
    return v;
}

void write_variable(json::Writer& w, const Variable& v) {
    w.begin_object();
    // An absent id leaves the key out, and a missing key reads back as no id, so a round trip
    // keeps the id absent.
    if (v.id) w.key("id").string(*v.id);
    w.key("key").string(v.key);
    w.key("value").string(v.value);
    w.key("enabled").boolean(v.enabled);
    w.key("secret").boolean(v.secret);
    w.end_object();
}

json::Result<std::vector<Variable>> read_variables(json::Cursor& c) {
    return json::read_list<Variable>(c, read_variable);
}

void write_variables(json::Writer& w, const std::vector<Variable>& variables) {
    w.begin_array();
    for (const auto& v : variables) write_variable(w, v);
    w.end_array();
}

json::Result<Environment> read_environment(json::Cursor& c) {
    static constexpr std::array<std::string_view, 5> keys{"id", "name", "projectId", "variables", "verifyTls"};
    Environment env;
    auto seen = TRY(json::read_fields(c, "struct Environment", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: env.id = TRY(read_id(c)); break;
            case 1: env.name = TRY(json::read_string(c)); break;
            // A null and a missing "projectId" both read as no project.
            case 2: env.project_id = TRY(read_optional_id(c)); break;
            case 3: env.variables = TRY(read_variables(c)); break;
            // For an environment "verifyTls" is a plain boolean, read strictly, unlike a request's
            // two TLS keys.
            case 4: env.verify_tls = TRY(json::read_bool(c)); break;
        }
        return {};
    }));
    // Indices 0 and 1 are "id" and "name"; a missing one is reported only after every present
    // value has been read.
    TRY(json::require(keys, seen, {0, 1}));
    return env;
}

void write_environment(json::Writer& w, const Environment& env) {
    w.begin_object();
    w.key("id").string(env.id);
    w.key("name").string(env.name);
    // Unlike a variable's id, an absent project is written out as null.
    w.key("projectId");
    // A reader of this object gets null back as no project, through read_optional_id.
    if (env.project_id) w.string(*env.project_id);
    else w.null();
    w.key("variables");
    write_variables(w, env.variables);
    // This flag is the one effective_verify_tls consults when a request inherits.
    w.key("verifyTls").boolean(env.verify_tls);
    w.end_object();
}

json::Result<std::vector<Environment>> read_environments(json::Cursor& c) {
    return json::read_list<Environment>(c, read_environment);
}

void write_environments(json::Writer& w, const std::vector<Environment>& environments) {
    w.begin_array();
    for (const auto& env : environments) write_environment(w, env);
    w.end_array();
}

json::Result<Environment> environment_from_text(std::string_view text) {
    return json::from_text<Environment>(text, read_environment);
}

json::Result<Environment> environment_from_value(const json::Value& value) {
    return json::from_value<Environment>(value, read_environment);
}

std::string environment_to_json(const Environment& environment, json::Layout layout) {
    json::Writer w(layout);
    write_environment(w, environment);
    return w.take();
}

json::Result<std::vector<Variable>> variables_from_text(std::string_view text) {
    return json::from_text<std::vector<Variable>>(text, read_variables);
}

json::Result<std::vector<Variable>> variables_from_value(const json::Value& value) {
    return json::from_value<std::vector<Variable>>(value, read_variables);
}

// Writes a bare array of variables, in the same layout as the "variables" key of a project or
// environment.
std::string variables_to_json(const std::vector<Variable>& variables, json::Layout layout) {
    json::Writer w(layout);
    write_variables(w, variables);
    return w.take();
}

json::Result<std::vector<Environment>> environments_from_value(const json::Value& value) {
    return json::from_value<std::vector<Environment>>(value, read_environments);
}

// Writes a bare array of environments, each in the same shape write_environment gives a single
// one.
std::string environments_to_json(const std::vector<Environment>& environments, json::Layout layout) {
    json::Writer w(layout);
    write_environments(w, environments);
    return w.take();
}

}  // namespace quorvane::model
