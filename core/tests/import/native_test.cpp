// The native export text and its reading back: the layout byte for byte, secret values, the
// format tags, the faults, and the renewal of ids.
#include <gtest/gtest.h>

#include <string>

#include "import/native.h"
#include "model/uuid.h"

namespace quorvane::import {
namespace {

// These are fixed ids that differ only in their last digit, so the exported text can be compared
// byte for byte.
constexpr std::string_view project_id = "0190f5a2-7c11-7000-8000-00000000000a";
constexpr std::string_view folder_id = "0190f5a2-7c11-7000-8000-00000000000b";
constexpr std::string_view request_id = "0190f5a2-7c11-7000-8000-00000000000c";
constexpr std::string_view environment_id = "0190f5a2-7c11-7000-8000-00000000000d";
constexpr std::string_view variable_id = "0190f5a2-7c11-7000-8000-00000000000e";

// The project has one folder holding one bearer-auth request and two variables. The second
// variable is disabled, secret and has no id, so the export must show an emptied value and leave
// out the id key.
model::Project sample_project() {
    model::RequestItem request;
    request.id = request_id;
    request.name = "Get";
    request.url = "{{base}}/x";
    request.auth = {model::Auth::Bearer{"typed-in"}};
    return {
        .id = std::string(project_id),
        .name = "P",
        .variables = {{.id = std::string(variable_id), .key = "base", .value = "https://h"},
                      {.key = "token", .value = "s3cret", .enabled = false, .secret = true}},
        .items = {model::Item{model::Folder{.id = std::string(folder_id), .name = "F", .items = {model::Item{request}}}}},
    };
}

// The environment holds one secret and one plain variable, to check that only the secret value is
// blanked.
model::Environment sample_environment() {
    return {.id = std::string(environment_id),
            .name = "Dev",
            .project_id = std::string(project_id),
            .variables = {{.key = "key", .value = "k", .secret = true}, {.key = "plain", .value = "v"}}};
}

TEST(NativeFormat, ExportIsPrettyWithTheFormatFirstAndSecretsEmptied) {
    const model::Project project = sample_project();
    const std::string text = export_native(project, {sample_environment()});
    // The expected text pins several things: two-space indentation, "format" as the first key,
    // defaults written for every unset field (empty description, inherit auth, empty scripts, GET,
    // body mode none, TLS inherit), and the environments array after the items.
    EXPECT_EQ(text, R"({
  "format": "quorvane.project.v1",
  "id": "0190f5a2-7c11-7000-8000-00000000000a",
  "name": "P",
  "description": "",
  "variables": [
    {
      "id": "0190f5a2-7c11-7000-8000-00000000000e",
      "key": "base",
      "value": "https://h",
      "enabled": true,
      "secret": false
    },
    {
      "key": "token",
      "value": "",
      "enabled": false,
      "secret": true
    }
  ],
  "auth": {
    "type": "inherit"
  },
  "scripts": {
    "preRequest": "",
    "test": ""
  },
  "items": [
    {
      "type": "folder",
      "id": "0190f5a2-7c11-7000-8000-00000000000b",
      "name": "F",
      "description": "",
      "auth": {
        "type": "inherit"
      },
      "scripts": {
        "preRequest": "",
        "test": ""
      },
      "items": [
        {
          "type": "request",
          "id": "0190f5a2-7c11-7000-8000-00000000000c",
          "name": "Get",
          "description": "",
          "method": "GET",
          "url": "{{base}}/x",
          "headers": [],
          "body": {
            "mode": "none"
          },
          "auth": {
            "type": "bearer",
            "token": "typed-in"
          },
          "scripts": {
            "preRequest": "",
            "test": ""
          },
          "examples": [],
          "tlsVerification": "inherit",
          "verifyTls": true
        }
      ]
    }
  ],
  "environments": [
    {
      "id": "0190f5a2-7c11-7000-8000-00000000000d",
      "name": "Dev",
      "projectId": "0190f5a2-7c11-7000-8000-00000000000a",
      "variables": [
        {
          "key": "key",
          "value": "",
          "enabled": true,
          "secret": true
        },
        {
          "key": "plain",
          "value": "v",
          "enabled": true,
          "secret": false
        }
      ],
      "verifyTls": true
    }
  ]
})");
    // The caller's documents keep their values.
    EXPECT_EQ(project.variables[1].value, "s3cret");
    // With no environments the key is still written, as an empty array that closes the object.
    EXPECT_TRUE(export_native(project, {}).ends_with("\"environments\": []\n}"));
}

TEST(NativeFormat, ReadsBothTagsTheSameWay) {
    const std::string text = export_native(sample_project(), {sample_environment()});
    auto current = import_native(text);
    ASSERT_TRUE(current) << current.error().message;
    std::string older = text;
    // 19 is the length of the current tag, so this swaps in the older collection tag. Both tags
    // must read back to identical bundles.
    older.replace(older.find("quorvane.project.v1"), 19, "quorvane.collection.v1");
    auto old = import_native(older);
    ASSERT_TRUE(old) << old.error().message;
    EXPECT_EQ(*current, *old);

    // Reading back gives the sample except the secret variable, whose value the export emptied, so
    // the round trip cannot restore it.
    model::Project want = sample_project();
    want.variables[1].value = "";
    EXPECT_EQ(current->project, want);
    ASSERT_EQ(current->environments.size(), 1u);
    // The environment's secret value stays blank after the round trip as well.
    EXPECT_EQ(current->environments[0].variables[0].value, "");
}

TEST(NativeFormat, RefusesTextsWithTheirFixedMessages) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // The tag is checked before the rest of the document is read. A missing, non-string or null
    // tag, or a document that is not an object, reports `missing`. Any other string is quoted as
    // given, including an empty or differently cased tag. Only a matching tag goes on to field and
    // UUID parsing.
    const Case cases[] = {
        {"{", "the file is not valid JSON: EOF while parsing an object at line 1 column 1"},
        {R"({"id": "0190f5a2-7c11-7000-8000-00000000000a", "name": "P"})",
         "not a Quorvane project export (format `missing`)"},
        {R"({"format": 1})", "not a Quorvane project export (format `missing`)"},
        {R"({"format": null})", "not a Quorvane project export (format `missing`)"},
        {R"(["quorvane.project.v1"])", "not a Quorvane project export (format `missing`)"},
        {R"({"format": ""})", "not a Quorvane project export (format ``)"},
        {R"({"format": "Quorvane.Project.v1"})", "not a Quorvane project export (format `Quorvane.Project.v1`)"},
        {R"({"format": "quorvane.project.v1"})", "the file is not valid JSON: missing field `id`"},
        {R"({"format": "quorvane.project.v1", "id": "nope", "name": "P"})",
         "the file is not valid JSON: UUID parsing failed: invalid length: found 4"},
        {R"({"format": "quorvane.project.v1", "id": "0190f5a2-7c11-7000-8000-00000000000a", "name": "P", "environments": {}})",
         "the file is not valid JSON: invalid type: map, expected a sequence"},
    };
    for (const auto& [text, want] : cases) {
        auto read = import_native(text);
        // A success becomes the word "read", so an unexpected success fails with a readable
        // message instead of calling error() on a value.
        EXPECT_EQ(read ? "read" : read.error().message, want) << text;
    }
    // An object without a tag is classed as not native, while text that fails to parse is classed
    // as invalid JSON.
    EXPECT_EQ(import_native("{}").error().kind, ImportErrorKind::NotNative);
    EXPECT_EQ(import_native("{").error().kind, ImportErrorKind::InvalidJson);
}

TEST(NativeFormat, EnvironmentsBelongToTheImportedProject) {
    // Unknown top-level keys such as "extra" are ignored. Every environment's project id is
    // replaced by the imported project's id, whether it named another project, was null or was
    // absent.
    auto read = import_native(R"({"format": "quorvane.project.v1", "extra": [1, 2],
        "id": "0190f5a2-7c11-7000-8000-00000000000a", "name": "P",
        "environments": [
          {"id": "0190f5a2-7c11-7000-8000-0000000000e1", "name": "Other", "projectId": "0190f5a2-7c11-7000-8000-0000000000ff", "variables": []},
          {"id": "0190f5a2-7c11-7000-8000-0000000000e2", "name": "None", "projectId": null, "variables": []},
          {"id": "0190f5a2-7c11-7000-8000-0000000000e3", "name": "Absent", "variables": []}]})");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->environments.size(), 3u);
    for (const auto& environment : read->environments) EXPECT_EQ(environment.project_id, project_id) << environment.name;
    // Environments keep the order in which they were written.
    EXPECT_EQ(read->environments[2].name, "Absent");

    // Without an environments key the read still succeeds, with an empty list.
    auto alone = import_native(R"({"format": "quorvane.project.v1", "id": "0190f5a2-7c11-7000-8000-00000000000a", "name": "P"})");
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->environments.empty());
}

TEST(NativeFormat, RenewingGivesEveryNodeANewIdButKeepsVariableIds) {
    model::Project project = sample_project();
    model::Example example{.id = model::new_id(), .name = "ok"};
    // The two copies of one example share an id, so renewal must give them distinct ids.
    project.items[0].folder()->items[0].request()->examples = {example, example};
    ProjectBundle bundle{project, {sample_environment(), sample_environment()}};
    bundle.renew_ids();

    const model::Folder& folder = *bundle.project.items[0].folder();
    const model::RequestItem& request = *folder.items[0].request();
    const std::vector<std::string> renewed = {bundle.project.id, folder.id, request.id, request.examples[0].id,
                                              request.examples[1].id, bundle.environments[0].id,
                                              bundle.environments[1].id};
    // Each id must sort after the previous one, in the order project, folder, request, both
    // examples, then both environments. This shows that renewal walks the bundle in that order and
    // issues ids that sort by issue order.
    for (std::size_t i = 1; i < renewed.size(); ++i) EXPECT_LT(renewed[i - 1], renewed[i]) << i;
    EXPECT_NE(bundle.project.id, project_id);
    // Environments are relinked to the project's new id.
    for (const auto& environment : bundle.environments) EXPECT_EQ(environment.project_id, bundle.project.id);
    // Variable ids and values pass through renewal unchanged.
    EXPECT_EQ(bundle.project.variables, project.variables);
    EXPECT_EQ(request.name, "Get");
}

}  // namespace
}  // namespace quorvane::import
