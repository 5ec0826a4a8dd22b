// The link, documentation-page and snippet commands, with a recording link opener, a real store
// and a session signed in (or not) at the server double.
#include "commands/docs.h"
#include "commands/snippets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "eventually.h"
#include "../server/server_fixture.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

// Remembers every URL it is asked to open; fails when told to.
struct RecordingOpener {
    // Only URLs that were opened successfully are recorded, in the order they were opened.
    std::vector<std::string> opened;
    bool fails = false;
    // Called first on every open, even one that then fails, so a test can look at other state
    // while an open is in progress.
    std::function<void()> on_open;

    OpenLink opener() {
        // The opener captures this, so the recorder must outlive every opener it hands out.
        return [this](const std::string& url) -> shell::LinkResult {
            if (on_open) on_open();
            if (fails) return std::unexpected(std::string("no browser here, and this text stays here"));
            opened.push_back(url);
            return {};
        };
    }
};

// Gives "ok", or the error's code word and message joined with " / ", matching the constants used
// below.
std::string describe(const std::expected<void, CommandError>& r) {
    return r ? "ok" : std::string(r.error().word()) + " / " + r.error().message;
}

// The URL is parsed and written back, so the scheme and host are lowercased, a space is
// percent-encoded, the default port 80 is dropped and an empty path becomes "/". A mailto link
// keeps its query. Every other scheme, a relative path, an empty text and an https link with no
// host are refused.
TEST(OpenExternal, OpensOnlyWebAndMailLinksAsTheParserWritesThem) {
    struct Case {
        std::string_view url;
        std::string want;   // the URL opened, or the error
    };
    const std::string invalid = "invalidUrl / Only http, https and mailto links can be opened.";
    const Case cases[] = {
        {"HTTPS://Example.COM/a b", "https://example.com/a%20b"},
        {"http://example.com:80", "http://example.com/"},
        {"mailto:ada@example.com?subject=Hi", "mailto:ada@example.com?subject=Hi"},
        {"file:///etc/passwd", invalid},
        {"javascript:alert(1)", invalid},
        {"ftp://example.com/file", invalid},
        {"tel:+123", invalid},
        {"/relative/path", invalid},
        {"", invalid},
        {"https://", invalid},
    };
    for (const auto& [url, want] : cases) {
        RecordingOpener recorder;
        auto result = open_external(recorder.opener(), url);
        // On success the first URL opened is compared, otherwise the error text.
        EXPECT_EQ(result ? recorder.opened.at(0) : describe(result), want) << url;
    }
    RecordingOpener failing{.fails = true};
    // The opener's own failure text is not passed on; the command answers with its own fixed
    // message.
    EXPECT_EQ(describe(open_external(failing.opener(), "https://example.com")), "openFailed / Could not open the link.");
}

// A store with projects, the double, and a session at it that is signed in or not.
struct DocsWorld : World {
    // An empty base_url_in_file writes the double's own address into server.json; any other value
    // lets a test choose the base URL the session reads.
    explicit DocsWorld(std::string base_url_in_file = {}) {
        workspace = network.server->add_workspace("Team", network.server->user());
        const auto file = settings_dir.path() / "server.json";
        std::ofstream(file) << R"({"baseUrl":")"
                            << (base_url_in_file.empty() ? network.server->base_url() : base_url_in_file) << R"("})";
        // The factory hands back the same token store for every key it is given, so sign_out and
        // setting a token below change what the session sees.
        auto tokens = network.tokens;
        session = std::make_unique<server::ServerSession>(
            file, [tokens](std::string_view) -> std::shared_ptr<server::TokenStore> { return tokens; },
            server::SessionContext{.network = network.runtime.get_executor(), .token_thread = network.token_thread});
        // A project with a folder holding a request.
        model::Project p{.id = model::new_id(), .name = "Docs"};
        folder_id = model::new_id();
        request_id = model::new_id();
        model::RequestItem request{.id = request_id, .name = "Get", .url = "https://api.example.com/{{path}}"};
        p.items.push_back(model::Item{model::Folder{.id = folder_id, .name = "F", .items = {model::Item{request}}}});
        p.variables.push_back(model::Variable{.key = "path", .value = "saved"});
        project = p;
        check(with_store(state(), [&](const store::Store& s) -> CommandResult<void> {
            if (auto saved = s.save_project(p); !saved) return std::unexpected(from(saved.error()));
            return {};
        }));
    }
    // ASSERT_TRUE may only be used in a function returning void, which is why this check is a
    // separate static helper.
    static void check(const CommandResult<void>& r) { ASSERT_TRUE(r) << r.error().message; }

    // Clearing the tokens leaves the session and its client in place while making it signed out.
    void sign_out() { network.tokens->set(std::nullopt); }
    std::string open_docs_for(const std::string& project_id, std::optional<std::string> request = std::nullopt) {
        // The optional request id is converted only when present, so a call without one asks for
        // the project's page.
        auto result = commands::open_docs(state(), session.get(), recorder.opener(), uuid(project_id),
                                          request ? std::optional<model::Uuid>(uuid(*request)) : std::nullopt);
        // On success the last URL opened is returned, since the recorder is shared by every call
        // on this world.
        return result ? recorder.opened.back() : describe(result);
    }

    server::testing::ClientWorld network;
    store::testing::TempDir settings_dir;
    std::unique_ptr<server::ServerSession> session;
    std::string workspace;
    model::Project project;
    std::string folder_id;
    std::string request_id;
    RecordingOpener recorder;
};

const std::string no_server = "noServer / Sign in to a Quorvane server to open the docs.";
const std::string not_shared = "notShared / Share the project to publish its docs.";

TEST(OpenDocs, ReportsInItsOrderAndOpensThePageOfASharedProject) {
    DocsWorld world;
    const std::string missing = model::new_id();
    // Signed in but never shared, the project is refused with notShared. The two rows after it
    // show that the request is looked up first: a folder id or an unknown id gives notFound before
    // sharing is considered.
    EXPECT_EQ(world.open_docs_for(world.project.id), not_shared) << "signed in, never shared";
    EXPECT_EQ(world.open_docs_for(world.project.id, world.folder_id),
              "notFound / request " + world.folder_id + " not found");
    EXPECT_EQ(world.open_docs_for(world.project.id, missing), "notFound / request " + missing + " not found");

    world.share("projects", world.project.id, world.workspace);
    const std::string base = world.network.server->base_url();
    // The page is the base URL followed by /docs/, the workspace and the project id, with the
    // request id appended when one is given.
    EXPECT_EQ(world.open_docs_for(world.project.id), base + "/docs/" + world.workspace + "/" + world.project.id);
    EXPECT_EQ(world.open_docs_for(world.project.id, world.request_id),
              base + "/docs/" + world.workspace + "/" + world.project.id + "/" + world.request_id);

    world.sign_out();
    // A missing project is reported even when signed out, so the project lookup comes before the
    // sign-in check.
    EXPECT_EQ(world.open_docs_for(missing), "notFound / project " + missing + " not found") << "before the sign-in";
    EXPECT_EQ(world.open_docs_for(world.project.id), no_server);
    // A folder in place of a request is reported before the sign-in check too.
    EXPECT_EQ(world.open_docs_for(world.project.id, world.folder_id),
              "notFound / request " + world.folder_id + " not found");
}

TEST(OpenDocs, PagesHangBelowTheBaseUrlsPathAndTheStoreIsFreeWhileOpening) {
    // A base URL with a path and a doubled trailing slash: the expected page hangs below that path
    // with the extra slashes gone.
    DocsWorld world("http://127.0.0.1:9/quorvane//");
    world.share("projects", world.project.id, world.workspace);
    bool store_free = false;
    world.recorder.on_open = [&] {
        // The lock is tried from another thread while the opener is running. store_free is true
        // only if it was taken within patience, which shows that open_docs no longer holds the
        // store when it calls the opener.
        auto probe = std::async(std::launch::async, [&] { return world.state().lock_store().has_value(); });
        store_free = probe.wait_for(quorvane::patience) == std::future_status::ready && probe.get();
    };
    EXPECT_EQ(world.open_docs_for(world.project.id),
              "http://127.0.0.1:9/quorvane/docs/" + world.workspace + "/" + world.project.id);
    EXPECT_TRUE(store_free);

    world.recorder.fails = true;
    // A failed open gives the docs' own openFailed message rather than the link command's.
    EXPECT_EQ(world.open_docs_for(world.project.id), "openFailed / Could not open the docs.");
}

TEST(OpenSuiteRun, OpensTheRunPageWhenSignedIn) {
    DocsWorld world("https://sync.example.com/");
    // open_suite_run takes no state, so these fresh ids need not exist anywhere.
    const auto [w, p, r] = std::tuple(model::new_id(), model::new_id(), model::new_id());
    auto open = [&] {
        auto result = open_suite_run(world.session.get(), world.recorder.opener(), uuid(w), uuid(p), uuid(r));
        return result ? world.recorder.opened.back() : describe(result);
    };
    world.sign_out();
    // The session still has a client but no token, and that is enough to refuse.
    EXPECT_EQ(open(), "noServer / Sign in to a Quorvane server to open the run.") << "a client, but no token";
    // Setting a token alone is enough for the command to count the session as signed in.
    world.network.tokens->set("rt-1");
    // The single trailing slash of the base URL is not doubled before /docs/.
    EXPECT_EQ(open(), "https://sync.example.com/docs/" + w + "/" + p + "/runs/" + r);
    world.recorder.fails = true;
    EXPECT_EQ(open(), "openFailed / Could not open the run.");
    // A null session is refused the same way as a signed-out one.
    EXPECT_EQ(describe(open_suite_run(nullptr, world.recorder.opener(), uuid(w), uuid(p), uuid(r))),
              "noServer / Sign in to a Quorvane server to open the run.");
}

TEST(RequestSnippetCommand, RendersTheDraftInPlaceOfTheSavedRequestAndSavesNothing) {
    DocsWorld world;
    auto render = [&](std::optional<model::RequestItem> draft, std::optional<std::string> environment = std::nullopt,
                      std::string request = {}) {
        // A request id is used only when one is given; otherwise the saved request's id is used.
        auto text = snippet(world.state(), uuid(world.project.id), uuid(request.empty() ? world.request_id : request),
                            environment ? std::optional<model::Uuid>(uuid(*environment)) : std::nullopt,
                            std::move(draft), snippets::SnippetLanguage::Curl);
        return text ? *text : std::string(text.error().word()) + " / " + text.error().message;
    };
    // With no draft, the saved request is rendered with {{path}} replaced by the project variable.
    EXPECT_NE(render(std::nullopt).find("https://api.example.com/saved"), std::string::npos);

    model::RequestItem draft{.id = world.request_id, .name = "Get", .method = "PUT", .url = "https://draft.example/{{path}}"};
    const std::string drafted = render(draft);
    // The draft's URL and method are used, yet {{path}} is still filled from the saved project's
    // variable.
    EXPECT_NE(drafted.find("https://draft.example/saved"), std::string::npos) << drafted;
    EXPECT_NE(drafted.find("PUT"), std::string::npos) << drafted;
    auto stored = with_store(world.state(), [&](const store::Store& s) -> CommandResult<model::Project> {
        return s.get_project(uuid(world.project.id)).value().value();
    });
    // The stored project still equals the one saved in the fixture, so rendering a draft wrote
    // nothing back.
    EXPECT_EQ(*stored, world.project) << "nothing was saved";

    model::RequestItem other_id = draft;
    other_id.id = model::new_id();
    // A draft whose id differs from the request asked for is refused, and the error names the
    // requested id, not the draft's.
    EXPECT_EQ(render(other_id), "notFound / request " + world.request_id + " not found");
    EXPECT_EQ(render(draft, std::nullopt, world.folder_id), "notFound / request " + world.folder_id + " not found");
    const std::string missing = model::new_id();
    // An unknown environment id is reported as a missing environment even though the request
    // exists.
    EXPECT_EQ(render(std::nullopt, missing), "notFound / environment " + missing + " not found");
    EXPECT_EQ(render(std::nullopt, std::nullopt, missing), "notFound / request " + missing + " not found");
    auto no_project = snippet(world.state(), uuid(missing), uuid(world.request_id), std::nullopt, std::nullopt,
                              snippets::SnippetLanguage::Php);
    ASSERT_FALSE(no_project);
    // An unknown project is refused before the request or the language is considered.
    EXPECT_EQ(no_project.error().message, "project " + missing + " not found");
}

}  // namespace
}  // namespace quorvane::commands::testing
