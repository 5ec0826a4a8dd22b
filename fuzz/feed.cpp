// The change feed's messages, as the sync module reads them from the server's WebSocket: every
// input goes to both readers (document and workspace notices as triggers, suite and suite-run
// notices). A trigger comes out only for a "changed" notice of a project, an environment or a
// workspace, a suite notice only for a "changed" notice of a suite or suite run with its
// workspace, each carrying the message's own ids; and the same text always reads the same.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz.h"
#include "json/json.h"
#include "model/uuid.h"
#include "sync/runtime.h"

namespace quorvane::fuzz {

namespace {

constexpr const char* project_id = "0190c2b4-7e5f-7a3b-8c9d-000000000001";
constexpr const char* environment_id = "0190c2b4-7e5f-7a3b-8c9d-000000000002";
constexpr const char* workspace_id = "0190c2b4-7e5f-7a3b-8c9d-000000000003";
constexpr const char* suite_id = "0190c2b4-7e5f-7a3b-8c9d-000000000004";

std::string message(std::string_view kind, std::string_view id, std::string_view rest = {}) {
    std::string text = R"({"type":"changed","kind":")";
    text += kind;
    text += R"(","id":")";
    text += id;
    text += '"';
    text += rest;
    text += '}';
    return text;
}

std::string with_workspace() { return std::string(R"(,"workspaceId":")") + workspace_id + '"'; }

// The one member named `key` of a JSON object text; none when the text is no object or the name
// is missing or repeated (the readers take each key at most once).
std::optional<json::Value> only_member(const json::Value& object, std::string_view key) {
    std::optional<json::Value> found;
    for (const auto& [name, value] : object.as_object()) {
        if (name != key) continue;
        if (found) return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
    auto member = only_member(object, key);
    if (!member || !member->is_string()) return std::nullopt;
    return member->as_string();
}

std::optional<model::Uuid> id_member(const json::Value& object, std::string_view key) {
    auto text = string_member(object, key);
    if (!text) return std::nullopt;
    auto id = model::parse_uuid(*text);
    if (!id) return std::nullopt;
    return *id;
}

// The input as a JSON object whose one "type" is "changed"; what any reader's result stands on.
json::Value changed_object(std::string_view input, std::string_view reader) {
    auto parsed = json::parse(input);
    if (!parsed || !parsed->is_object()) fail("a message that is no JSON object was read", reader);
    if (string_member(*parsed, "type") != "changed") fail("a message whose type is not \"changed\" was read", reader);
    return std::move(*parsed);
}

void check_trigger(std::string_view input, const sync::SyncTrigger& trigger) {
    json::Value object = changed_object(input, "parse_feed_message");
    auto kind = string_member(object, "kind");
    if (!kind) fail("a trigger from a message without one kind");
    if (const auto* document = std::get_if<sync::DocumentTrigger>(&trigger)) {
        const bool kind_agrees = (*kind == "project" && document->kind == sync::DocKind::Project) ||
                                 (*kind == "environment" && document->kind == sync::DocKind::Environment);
        if (!kind_agrees) fail("a document trigger for another kind of message", *kind);
        expect(id_member(object, "id") == document->id, "a document trigger with another id than the message's",
               document->id.to_string());
    } else if (std::holds_alternative<sync::WorkspacesTrigger>(trigger)) {
        if (*kind != "workspace") fail("a workspaces trigger for another kind of message", *kind);
        expect(id_member(object, "id").has_value(), "a workspaces trigger from a message without an id");
    } else {
        fail("a trigger of neither a document nor the workspaces", *kind);
    }
}

void check_notice(std::string_view input, const sync::SuitesChangedNotice& notice) {
    json::Value object = changed_object(input, "parse_suite_notice");
    auto kind = string_member(object, "kind");
    if (!kind || (*kind != "suite" && *kind != "suiteRun")) fail("a suite notice for another kind of message");
    expect(notice.kind == *kind, "a suite notice with another kind than the message's", notice.kind);
    expect(id_member(object, "id") == notice.suite_id, "a suite notice with another id than the message's",
           notice.suite_id.to_string());
    expect(id_member(object, "workspaceId") == notice.workspace_id,
           "a suite notice with another workspace than the message's", notice.workspace_id.to_string());
}

}  // namespace

std::vector<std::string> seeds() {
    return {
        // What the server sends.
        message("project", project_id, with_workspace()),
        message("environment", environment_id, with_workspace()),
        message("workspace", workspace_id),
        message("suite", suite_id, with_workspace()),
        message("suiteRun", suite_id, with_workspace()),
        message("project", project_id, R"(,"workspaceId":null,"extra":[1,{"a":true}])"),
        // What the readers drop.
        message("suite", suite_id),
        message("request", project_id, with_workspace()),
        message("project", "not-an-id"),
        message("project", project_id, R"(,"kind":"environment")"),
        std::string(R"({"type":"deleted","kind":"project","id":")") + project_id + R"("})",
        R"({"type":"changed","kind":"workspace"})",
        R"({"type":"changed","kind":"project","id":7})",
        R"(["changed","project"])",
        "null",
        "{",
    };
}

void test_one(std::string_view input) {
    const auto trigger = sync::parse_feed_message(input);
    const auto notice = sync::parse_suite_notice(input);

    if (trigger) check_trigger(input, *trigger);
    if (notice) check_notice(input, *notice);
    expect(!(trigger && notice), "one message read both as a trigger and as a suite notice");

    expect(sync::parse_feed_message(input) == trigger, "the same message read twice as different triggers");
    expect(sync::parse_suite_notice(input) == notice, "the same message read twice as different suite notices");
}

}  // namespace quorvane::fuzz
