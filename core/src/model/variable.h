// Variables, environments and the list forms in which they are stored and exchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace quorvane::model {

// What reports show in place of a secret variable's value.
inline constexpr std::string_view secret_mask = "\u2022\u2022\u2022\u2022\u2022\u2022";

struct Variable {
    // Keys the variable's current value in the local store when present; written only then.
    std::optional<std::string> id;
    // Any text, the empty text included; duplicates within a list are allowed.
    std::string key;
    std::string value;
    bool enabled = true;
    bool secret = false;

    bool operator==(const Variable&) const = default;
};

// A named set of variables that belongs to one project. Environments are documents of their own.
struct Environment {
    std::string id;
    std::string name;
    // Written as null when absent; the store insists on it when saving.
    std::optional<std::string> project_id;
    std::vector<Variable> variables;
    // What requests that inherit their TLS choice do while this environment is active.
    bool verify_tls = true;

    bool operator==(const Environment&) const = default;
};

json::Result<Variable> read_variable(json::Cursor& c);
void write_variable(json::Writer& w, const Variable& variable);

json::Result<std::vector<Variable>> read_variables(json::Cursor& c);
void write_variables(json::Writer& w, const std::vector<Variable>& variables);

json::Result<Environment> read_environment(json::Cursor& c);
void write_environment(json::Writer& w, const Environment& environment);

json::Result<std::vector<Environment>> read_environments(json::Cursor& c);
void write_environments(json::Writer& w, const std::vector<Environment>& environments);

// Stored environment documents and the environment argument of commands.
json::Result<Environment> environment_from_text(std::string_view text);
json::Result<Environment> environment_from_value(const json::Value& value);
std::string environment_to_json(const Environment& environment, json::Layout layout = json::Layout::Compact);

// The global variables: one document whose top level is the list.
json::Result<std::vector<Variable>> variables_from_text(std::string_view text);
json::Result<std::vector<Variable>> variables_from_value(const json::Value& value);
std::string variables_to_json(const std::vector<Variable>& variables, json::Layout layout = json::Layout::Compact);

// The environments of an export file and the results of commands that list environments.
json::Result<std::vector<Environment>> environments_from_value(const json::Value& value);
std::string environments_to_json(const std::vector<Environment>& environments,
                                 json::Layout layout = json::Layout::Compact);

}  // namespace quorvane::model
