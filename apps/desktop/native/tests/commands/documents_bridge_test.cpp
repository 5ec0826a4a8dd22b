// The import, export, example and Markdown commands as the page calls them: by name, with a
// JSON argument object, answered with JSON, an error {code, message} or the bridge's refusal.
#include <gtest/gtest.h>

#include "commands/examples.h"
#include "commands/import.h"
#include "commands/markdown.h"
#include "bridge_fixture.h"

namespace quorvane::commands::testing {
namespace {

// Fills the fixture's command table with the import, example and Markdown commands before each
// test, so call() can dispatch them by name the way the page does.
class DocumentsBridge : public BridgeTest {
protected:
    DocumentsBridge() {
        register_import_commands(table_);
        register_example_commands(table_);
        register_markdown_command(table_);
    }
};

TEST_F(DocumentsBridge, RenderMarkdownAnswersAJsonString) {
    // Raw HTML in the source comes back escaped, and the link whose target is not a plain URL gets
    // href "#". The rendered HTML is answered as a JSON string, with its quotes and trailing
    // newline escaped.
    EXPECT_EQ(call("render_markdown", R"j({"source": "<b>x</b> [a](javascript&colon;x)"})j"),
              R"("<p>&lt;b&gt;x&lt;/b&gt; <a href=\"#\">a</a></p>\n")");
    // The bridge catches a missing argument before the command runs, so the answer is its refusal
    // text rather than a {code, message} error.
    EXPECT_EQ(call("render_markdown", "{}"), R"(refused: command "render_markdown": missing required argument "source")");
}

TEST_F(DocumentsBridge, ImportThenExportThroughTheBridge) {
    // The json member is itself a JSON text, so the collection's quotes are escaped once inside
    // the argument object.
    const std::string answer = call("import_postman", R"({"json": "{\"info\": {\"name\": \"Shop\"}, \"item\": [{\"name\": \"r\", \"request\": \"https://h\"}]}"})");
    // The answer is the stored project as JSON; reading it back gives the id that export_native
    // needs next.
    auto project = model::project_from_text(answer);
    ASSERT_TRUE(project) << answer;
    EXPECT_EQ(project->name, "Shop");

    // The id is spliced into the argument object by concatenation; the answer is the export text
    // written as a JSON string.
    const std::string exported = call("export_native", R"({"id": ")" + project->id + R"("})");
    auto text = json::parse(exported);
    ASSERT_TRUE(text && text->is_string()) << exported;
    // The exported string becomes the json member of a new argument object, so import_native
    // receives the same text a page would send.
    auto copy = model::project_from_text(call("import_native", json::write(json::Value(json::Object{{"json", *text}}))));
    ASSERT_TRUE(copy);
    // The exported project is still stored, so importing it again yields a project with a new id.
    EXPECT_NE(copy->id, project->id);
    EXPECT_EQ(copy->items[0].request()->url, "https://h");

    // A well-formed argument whose text is not a native export does reach the command, and its
    // error comes back as code and message joined by " / ".
    EXPECT_EQ(call("import_native", R"({"json": "{}"})"), "import / not a Quorvane project export (format `missing`)");
}

TEST_F(DocumentsBridge, UnreadableArgumentsAreRefusedBeforeTheCommandRuns) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view want;
    };
    // Each argument is of the wrong type, absent, or not a UUID ("p-1" has 3 characters where 36
    // are expected). The bridge rejects them while reading arguments and names both the command
    // and the argument.
    const Case cases[] = {
        {"import_postman", R"({"json": 5})",
         R"(refused: command "import_postman": invalid argument "json": invalid type: integer `5`, expected a string)"},
        {"import_native", "{}", R"(refused: command "import_native": missing required argument "json")"},
        {"export_native", R"({"id": "p-1"})",
         R"(refused: command "export_native": invalid argument "id": UUID parsing failed: invalid length: expected 36, )"
         "found 3"},
        {"save_example", R"({"projectId": "0190f5a2-7c11-7000-8000-00000000000a", "requestId": "0190f5a2-7c11-7000-8000-00000000000b", "name": "n"})",
         R"(refused: command "save_example": missing required argument "run")"},
    };
    for (const auto& [command, args, want] : cases) EXPECT_EQ(call(command, args), want) << command << " " << args;
    // No command body ran, so the database still holds no project.
    EXPECT_EQ(one(db(), "SELECT count(*) FROM projects"), "0");
}

TEST_F(DocumentsBridge, SaveExampleReadsTheRunRecord) {
    model::RequestItem request = model::RequestItem::make("r", "GET", "https://h");
    const std::string project_id = add_project("P");
    // The project is read back from the store and then extended, so save_project writes it with
    // the new request added.
    auto project = *get_project(state(), uuid(project_id));
    project.items.push_back(model::Item{request});
    ASSERT_TRUE(save_project(state(), project));

    // The run record names the request by id; the response body is a JSON object whose token
    // member masking should catch.
    runner::RequestRun record{.request_id = request.id, .request_name = "r"};
    record.response = http::HttpResponse{.status = 200, .status_text = "OK", .body = R"({"token":"t"})"};
    // to_json gives the record in the form the page passes back as the run argument.
    const std::string run = runner::to_json(record);
    // The body travels as base64.
    ASSERT_NE(run.find("eyJ0b2tlbiI6InQifQ=="), std::string::npos) << run;
    // The run record's JSON is embedded unquoted as the run member.
    const std::string answer = call("save_example", R"({"projectId": ")" + project_id + R"(", "requestId": ")" +
                                                        request.id + R"(", "name": "Saved", "run": )" + run + "}");
    auto parsed = json::parse(answer);
    ASSERT_TRUE(parsed && parsed->is_object()) << answer;
    // The token member of the body is reported by its path as masked.
    EXPECT_EQ(json::write(*parsed->find("maskedPaths")), R"(["token"])");
    EXPECT_EQ(parsed->find("example")->find("name")->as_string(), "Saved");
}

}  // namespace
}  // namespace quorvane::commands::testing
