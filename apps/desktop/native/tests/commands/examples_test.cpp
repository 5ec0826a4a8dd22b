// "save_example" over a real database file: what is stored, the masked paths, and the failures
// that leave the project as it was.
#include "commands/examples.h"

#include <gtest/gtest.h>

#include "docs/fields.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

// The text that replaces each masked value, kept as a string so expected bodies can be built by
// concatenation.
const std::string masked(docs::mask);

class SaveExample : public WorkspaceTest {
protected:
    // Stores a project whose only request sits inside a folder, then clears dirty, so a test can
    // see whether a save marks the project changed again.
    SaveExample() {
        request_ = model::RequestItem::make("Login", "POST", "{{base}}/login");
        // One enabled Authorization header and one disabled header; only the enabled one should
        // appear in the example's saved request.
        request_.headers = {{.key = "Authorization", .value = "Bearer {{token}}"}, {.key = "X-Off", .enabled = false}};
        folder_id_ = model::new_id();
        project_ = {.id = model::new_id(),
                    .name = "P",
                    .items = {model::Item{model::Folder{.id = folder_id_, .name = "F", .items = {model::Item{request_}}}}}};
        // with_store runs the save against the state's store and turns a StoreError into a
        // CommandError through from().
        auto saved = with_store(state(), [&](const store::Store& s) -> CommandResult<void> {
            if (auto r = s.save_project(project_); !r) return std::unexpected(from(r.error()));
            return {};
        });
        // A failed setup throws, so no test runs against a project that was never stored.
        if (!saved) throw std::runtime_error(saved.error().message);
        exec(db(), "UPDATE projects SET dirty = 0");
    }

    // A 201 response carrying a set-cookie header, whose value the example is expected to mask,
    // and a content-type header that is expected to stay as it is.
    static runner::RequestRun run_with_body(std::string body) {
        runner::RequestRun run;
        run.response = http::HttpResponse{.status = 201,
                                          .status_text = "Created",
                                          .headers = {{"set-cookie", "sid=abc"}, {"content-type", "application/json"}},
                                          .body = std::move(body)};
        return run;
    }

    CommandResult<SaveExampleResult> save(const std::string& project, const std::string& request, std::string_view name,
                                          const runner::RequestRun& run) {
        return save_example(state(), uuid(project), uuid(request), name, run);
    }

    // Reads the project back from the store instead of using the value saved during setup.
    model::Project stored() { return *get_project(state(), uuid(project_.id)); }

    model::RequestItem request_;
    model::Project project_;
    std::string folder_id_;
};

TEST_F(SaveExample, StoresTheMaskedExampleAndReportsTheMaskedPaths) {
    const std::string body = R"({"user": {"password": "p", "name": "n"}, "token": "t"})";
    const model::Timestamp before = model::Timestamp::now();
    // A name of a single blank falls back to the status code and text, giving "201 Created".
    auto result = save(project_.id, request_.id, " ", run_with_body(body));
    ASSERT_TRUE(result) << describe(result);

    const model::Example& example = result->example;
    // Paths are dotted and sorted, so token comes before user.password even though the body lists
    // user first.
    EXPECT_EQ(result->masked_paths, (std::vector<std::string>{"token", "user.password"}));
    EXPECT_EQ(example.name, "201 Created");
    // The stored body is rewritten compactly, with keys in sorted order and each masked value
    // replaced.
    EXPECT_EQ(example.body, R"({"token":")" + masked + R"(","user":{"name":"n","password":")" + masked + R"("}})");
    EXPECT_EQ(example.headers[0].value, masked);
    EXPECT_EQ(example.headers[1].value, "application/json");
    // The saved request keeps only the enabled header.
    EXPECT_EQ(example.request.headers, std::vector<model::KeyValue>{request_.headers[0]});
    EXPECT_GE(example.saved_at, before);
    EXPECT_LE(example.saved_at, model::Timestamp::now());

    const model::Project project = stored();
    const auto& examples = project.items[0].folder()->items[0].request()->examples;
    ASSERT_EQ(examples.size(), 1u);
    EXPECT_EQ(examples[0], example);
    // The save sets dirty again after setup cleared it.
    EXPECT_EQ(one(db(), "SELECT dirty FROM projects"), "1");

    // The JSON form puts example first and maskedPaths last.
    EXPECT_EQ(to_json(*result).substr(0, 12), R"({"example":{)");
    EXPECT_TRUE(to_json(*result).ends_with(R"(,"maskedPaths":["token","user.password"]})")) << to_json(*result);
}

TEST_F(SaveExample, SavingTwiceAppendsTwoExamples) {
    ASSERT_TRUE(save(project_.id, request_.id, "one", run_with_body("<p>hi</p>")));
    auto second = save(project_.id, request_.id, "two", run_with_body("<p>hi</p>"));
    ASSERT_TRUE(second);
    // A body that is not JSON yields no masked paths.
    EXPECT_TRUE(second->masked_paths.empty());
    const model::Project project = stored();
    const auto& examples = project.items[0].folder()->items[0].request()->examples;
    ASSERT_EQ(examples.size(), 2u);
    EXPECT_EQ(examples[0].name, "one");
    EXPECT_EQ(examples[1].name, "two");
    // New examples are appended at the end, and each save gets its own id.
    EXPECT_NE(examples[0].id, examples[1].id);
}

TEST_F(SaveExample, PathsDescribeTheWholeBodyBeforeTheCut) {
    std::string body = "[";
    // Each element is 34 bytes plus a separating comma, so the 20,000 elements make a body of
    // about 700,000 bytes. The stored body is cut, yet the masked paths still count all 20,000
    // keys, the last one at index 19999.
    for (int i = 0; i < 20'000; ++i) body += std::string(i ? "," : "") + R"({"apiKey": "k", "pad": "xxxxxxxx"})";
    body += "]";
    auto result = save(project_.id, request_.id, "big", run_with_body(body));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->masked_paths.size(), 20'000u);
    EXPECT_EQ(result->masked_paths.back(), "19999.apiKey");
    EXPECT_TRUE(result->example.body.ends_with(docs::truncation_marker));
}

// A missing project, a missing request, a folder id given as the request id, and a run with no
// response are each checked against the same stored project.
TEST_F(SaveExample, FailuresLeaveTheProjectAsItWas) {
    const std::string other = model::new_id();
    runner::RequestRun no_response;
    struct Case {
        std::string project;
        std::string request;
        const runner::RequestRun* run;
        std::string want;
    };
    const runner::RequestRun ok = run_with_body("{}");
    const std::vector<Case> cases = {
        {other, request_.id, &ok, "notFound / project " + other + " not found"},
        {project_.id, other, &ok, "notFound / request " + other + " not found"},
        {project_.id, folder_id_, &ok, "notFound / request " + folder_id_ + " not found"},
        {project_.id, request_.id, &no_response, "noResponse / the run has no response to save"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(save(c.project, c.request, "n", *c.run)), c.want) << c.want;

    // The trigger makes SQLite abort the project update, so the save fails at the write, and the
    // message carries the RAISE text.
    exec(db(), "CREATE TRIGGER refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(describe(save(project_.id, request_.id, "n", ok)), "store / database error: refused");

    // None of the failures changed the stored project or set dirty.
    EXPECT_EQ(stored(), project_);
    EXPECT_EQ(one(db(), "SELECT dirty FROM projects"), "0");
    // After poison() the save answers internal instead of reaching the database.
    poison();
    EXPECT_EQ(describe(save(project_.id, request_.id, "n", ok)),
              "internal / the local database is unavailable after an earlier failure");
}

}  // namespace
}  // namespace quorvane::commands::testing
