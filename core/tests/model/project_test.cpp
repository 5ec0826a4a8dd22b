/*
 * Checks how a whole project is read from and written to JSON, and how the project tree is walked.
 * The first group compares both readers through `outcome`, as the item tests do. It fixes the
 * default project and its seven written keys, the error words, and that the fields can be written
 * into a larger export object and read back. It also checks the nesting depth at which reading
 * gives up. The tree-walk group builds small trees and checks `requests_with_folders`,
 * `find_request` and `find_item_mut`: their depth-first order, the folder chains they return, and
 * that they point into the project. The last group covers how auth and TLS settings are resolved
 * across levels.
 */
#include "model/project.h"

#include <gtest/gtest.h>

#include "model/uuid.h"

namespace quorvane::model {
namespace {

// Lower-case form of the id the first test reads in upper case.
constexpr std::string_view project_id = "0190c2b4-7e5f-7a3b-8c9d-0123456789ab";

// Same contract as the item tests' `outcome`: "ok" or the value reader's message, after requiring
// the text reader to say the same with a position.
std::string outcome(std::string_view text) {
    auto v = json::parse(text);
    if (!v) return "parse: " + v.error().message;
    auto by_value = project_from_value(*v);
    auto by_text = project_from_text(text);
    std::string value_message = by_value ? "ok" : by_value.error().message;
    std::string text_message = by_text ? "ok" : by_text.error().message;
    if (value_message == "ok" ? text_message != "ok" : !text_message.starts_with(value_message + " at line "))
        return "readers disagree: " + value_message + " / " + text_message;
    return value_message;
}

// An upper-case id is accepted and compares equal to the lower-case constant, so ids are
// normalised to lower case when read.
TEST(Project, ReadsOnlyIdAndNameAsTheDefaultProjectAndWritesAllSevenKeys) {
    const std::string text = R"({"id":"0190C2B4-7E5F-7A3B-8C9D-0123456789AB","name":"Shop"})";
    auto project = project_from_text(text);
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(*project, (Project{.id = std::string(project_id), .name = "Shop"}));
    EXPECT_TRUE(std::holds_alternative<Auth::Inherit>(project->auth.variant));
    // All seven keys are written even though only id and name were given, with auth as inherit and
    // an empty variable list.
    EXPECT_EQ(project_to_json(*project),
              R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"Shop","description":"","variables":[],)"
              R"("auth":{"type":"inherit"},"scripts":{"preRequest":"","test":""},"items":[]})");
}

// Keys may come in any order. Unknown keys, deeply nested ones included, are skipped and never
// written back.
TEST(Project, TakesKeysInAnyOrderAndDropsUnknownOnes) {
    auto project = project_from_text(
        R"({"format":"x","items":[],"name":"Shop","extra":{"a":[1,{"b":null}]},"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab"})");
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_EQ(*project, (Project{.id = std::string(project_id), .name = "Shop"}));
    EXPECT_EQ(project_to_json(*project).find("format"), std::string::npos);
}

TEST(Project, ReportsTheFirstFaultWithTheSameWordsInBothReaders) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // "ID" counts as a missing id, so key matching is case-sensitive. A non-string id is refused
    // as a UUID before its format is checked.
    constexpr Case cases[] = {
        {"null", "invalid type: null, expected struct Project"},
        {"[]", "invalid type: sequence, expected struct Project"},
        {"{}", "missing field `id`"},
        {R"({"name":"n"})", "missing field `id`"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab"})", "missing field `name`"},
        {R"({"ID":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n"})", "missing field `id`"},
        {R"({"id":5,"name":"n"})", "invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","description":null})",
         "invalid type: null, expected a string"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","variables":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","variables":[{"value":"v"}]})",
         "missing field `key`"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","auth":null})",
         "invalid type: null, expected internally tagged enum Auth"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","scripts":null})",
         "invalid type: null, expected struct Scripts"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","items":null})",
         "invalid type: null, expected a sequence"},
        {R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"n","items":[{"type":"Request"}]})",
         "unknown variant `Request`, expected `folder` or `request`"},
    };
    // Each case checks both readers through `outcome` and prints the input on failure.
    for (auto [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;

    // One line without "name": the position is the end of the document.
    const std::string_view no_name = R"({"id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","description":""})";
    // A missing required field is reported only once the object has closed. The column equals the
    // text length, the 1-based column of the closing brace.
    EXPECT_EQ(project_from_text(no_name).error().message,
              "missing field `name` at line 1 column " + std::to_string(no_name.size()));
}

// `write_project_fields` writes the project's members into an object the caller has opened. The
// reader then skips the caller's own keys, "format" and "environments".
TEST(Project, FlattenedIntoAnExportObjectReadsBackWithTheOrdinaryReader) {
    Project project{
        .id = std::string(project_id),
        .name = "Shop",
        .variables = {{.key = "base", .value = "http://x"}},
        .auth = {Auth::Basic{"u", "p"}},
        .items = {Item{Folder{.id = "0190c2b4-7e5f-7a3b-8c9d-00000000000a", .name = "f"}}},
    };
    // The lambda opens the object, adds a key before and after the project's fields, and closes it
    // itself.
    auto export_text = [&](json::Layout layout) {
        json::Writer w(layout);
        w.begin_object();
        w.key("format").string("export/1");
        write_project_fields(w, project);
        w.key("environments").begin_array().end_array();
        w.end_object();
        return w.take();
    };
    // Variables are written with key, value, enabled and secret. That is a different row shape
    // from request headers.
    EXPECT_EQ(export_text(json::Layout::Compact),
              R"({"format":"export/1","id":"0190c2b4-7e5f-7a3b-8c9d-0123456789ab","name":"Shop","description":"",)"
              R"("variables":[{"key":"base","value":"http://x","enabled":true,"secret":false}],)"
              R"("auth":{"type":"basic","username":"u","password":"p"},"scripts":{"preRequest":"","test":""},)"
              R"("items":[{"type":"folder","id":"0190c2b4-7e5f-7a3b-8c9d-00000000000a","name":"f","description":"",)"
              R"("auth":{"type":"inherit"},"scripts":{"preRequest":"","test":""},"items":[]}],"environments":[]})");
    // Both layouts must read back equal to the project through both readers.
    for (auto layout : {json::Layout::Compact, json::Layout::Pretty}) {
        std::string text = export_text(layout);
        EXPECT_EQ(project_from_text(text), project);
        auto value = json::parse(text);
        ASSERT_TRUE(value);
        EXPECT_EQ(project_from_value(*value), project);
    }
    // Pretty output starts its object on its own line.
    EXPECT_EQ(project_to_json(project, json::Layout::Pretty).substr(0, 2), "{\n");
    EXPECT_EQ(project_from_text(project_to_json(project, json::Layout::Pretty)), project);
}

// A project whose only item is a chain of `depth` folders, each inside the one before.
Project folder_chain(int depth) {
    Project project{.id = std::string(project_id), .name = "deep"};
    // `level` points at the list the next folder goes into. It is moved into the new folder's
    // items right after each push, and the list it leaves is never pushed to again, so the pointer
    // stays valid.
    std::vector<Item>* level = &project.items;
    for (int i = 1; i <= depth; ++i) {
        level->push_back(Item{Folder{.id = new_id(), .name = std::to_string(i)}});
        level = &level->back().folder()->items;
    }
    return project;
}

// Each folder adds two nesting levels, its object and its items array. A chain of 62 still reads
// back and rewrites to the identical text.
TEST(Project, FoldersNestSixtyTwoDeepInADocumentThatReadsBack) {
    const Project deepest = folder_chain(62);
    const std::string text = project_to_json(deepest);
    auto back = project_from_text(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, deepest);
    EXPECT_EQ(project_to_json(*back), text);

    // One more folder is written without complaint but its document no longer reads: the
    // 63rd folder's "auth" object would open the 128th level.
    const std::string too_deep = project_to_json(folder_chain(63));
    std::size_t at = 0;
    // The project's own auth is the first `"auth":{` in the text and each folder adds one, so the
    // 64th match is the 63rd folder's.
    for (int i = 0; i < 64; ++i) at = too_deep.find(R"("auth":{)", i == 0 ? 0 : at + 1);
    // `at` is the 0-based offset of the match. Adding the match's length gives the 1-based column
    // of its `{`. For example, `at` = 100 puts the brace at offset 107, which is column 108.
    const std::size_t column = at + std::string_view(R"("auth":{)").size();
    EXPECT_EQ(project_from_text(too_deep).error().message,
              "recursion limit exceeded at line 1 column " + std::to_string(column));
}

// ---------------------------------------------------------------------------------------------
// Tree walks

RequestItem request(std::string_view id, std::string name) {
    // Request with only id and name set; every other field keeps its default.
    return RequestItem{.id = std::string(id), .name = std::move(name)};
}

// Wraps the children in a folder with the given id and name.
Item folder(std::string_view id, std::string name, std::vector<Item> items) {
    return Item{Folder{.id = std::string(id), .name = std::move(name), .items = std::move(items)}};
}

// Fixed ids for the sample trees: the r ones name requests and the f ones folders, though one test
// below gives a request a folder's id.
constexpr std::string_view r1 = "00000000-0000-7000-8000-000000000001";
constexpr std::string_view r2 = "00000000-0000-7000-8000-000000000002";
constexpr std::string_view r3 = "00000000-0000-7000-8000-000000000003";
constexpr std::string_view r4 = "00000000-0000-7000-8000-000000000004";
constexpr std::string_view fa = "00000000-0000-7000-8000-00000000000a";
constexpr std::string_view fb = "00000000-0000-7000-8000-00000000000b";
constexpr std::string_view fc = "00000000-0000-7000-8000-00000000000c";

// [R1, A [R2, B [R3]], C [], R4]
Project sample_tree() {
    return Project{
        .id = std::string(project_id),
        .name = "p",
        .items = {Item{request(r1, "R1")},
                  folder(fa, "A", {Item{request(r2, "R2")}, folder(fb, "B", {Item{request(r3, "R3")}})}),
                  folder(fc, "C", {}), Item{request(r4, "R4")}},
    };
}

// Turns a folder chain into its names, outermost first, for easy comparison.
std::vector<std::string> names(const FolderChain& chain) {
    std::vector<std::string> out;
    for (const Folder* f : chain) out.push_back(f->name);
    return out;
}

using Names = std::vector<std::string>;

// Every request appears once, in depth-first order, paired with the folders that enclose it,
// outermost first. Empty folders add nothing.
TEST(TreeWalk, ListsEveryRequestInTreeOrderWithItsFolders) {
    const Project project = sample_tree();
    auto all = requests_with_folders(project);
    ASSERT_EQ(all.size(), 4u);
    const std::pair<std::string, Names> want[] = {
        {"R1", {}}, {"R2", {"A"}}, {"R3", {"A", "B"}}, {"R4", {}}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].request->name, want[i].first);
        EXPECT_EQ(names(all[i].folders), want[i].second) << want[i].first;
        // The results point into the project itself.
        EXPECT_EQ(all[i].request, find_request(project, all[i].request->id)->request);
    }
    // A project with no items yields no requests.
    EXPECT_TRUE(requests_with_folders(Project{}).empty());
}

// `find_request` returns nothing for a folder's id or an unknown id. For a match it returns the
// enclosing folders, outermost first.
TEST(TreeWalk, FindRequestMatchesOnlyRequestsAndGivesTheChainOutermostFirst) {
    const Project project = sample_tree();
    struct Case {
        std::string_view id;
        std::optional<std::string> name;
        Names chain;
    };
    const Case cases[] = {
        {r1, "R1", {}},
        {r3, "R3", {"A", "B"}},
        {r4, "R4", {}},
        {fa, std::nullopt, {}},
        {fc, std::nullopt, {}},
        {"00000000-0000-7000-8000-0000000000ff", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto found = find_request(project, c.id);
        ASSERT_EQ(found.has_value(), c.name.has_value()) << c.id;
        if (!found) continue;
        EXPECT_EQ(found->request->name, *c.name);
        EXPECT_EQ(names(found->folders), c.chain) << c.id;
    }
    // Both lookups handle a project with no items: no request and a null item.
    Project empty;
    EXPECT_FALSE(find_request(empty, r1));
    EXPECT_EQ(find_item_mut(empty, r1), nullptr);
}

TEST(TreeWalk, SharedIdsResolveToTheFirstInTreeOrder) {
    // A request in an earlier folder wins over a later top-level request with the same id, and
    // find_request looks past a folder that carries the sought id.
    Project project{
        .items = {folder(fa, "A", {folder(fb, "B", {}), Item{request(r1, "inner")}}), Item{request(r1, "outer")},
                  Item{request(fb, "request with a folder's id")}},
    };
    // The walk is depth-first, so the copy inside folder A is reached before the later top-level
    // one.
    auto found = find_request(project, r1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->request->name, "inner");
    EXPECT_EQ(names(found->folders), Names{"A"});
    // A folder with id fb lies inside A, yet `find_request` skips it and finds the top-level
    // request carrying that id, with an empty chain.
    auto past_folder = find_request(project, fb);
    ASSERT_TRUE(past_folder);
    EXPECT_EQ(past_folder->request->name, "request with a folder's id");
    EXPECT_TRUE(past_folder->folders.empty());

    // find_item_mut compares folders too, and a folder before its contents.
    Project shared{.items = {folder(fa, "A", {Item{request(fa, "child")}})}};
    // The folder A and its child share an id, and the folder is returned because it is visited
    // before its contents.
    Item* item = find_item_mut(shared, fa);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->is_folder());
    EXPECT_EQ(item->folder()->name, "A");
    // Folder B, nested in A, is reached before the later top-level request with the same id.
    EXPECT_EQ(find_item_mut(project, fb)->folder()->name, "B");
}

// A whole Item replaced through the pointer stays at its place in the tree, so later lookups see
// the new request under the same chain.
TEST(TreeWalk, AReplacementMadeThroughFindItemMutIsFoundWithTheSameChain) {
    Project project = sample_tree();
    Item* item = find_item_mut(project, r3);
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->request(), nullptr);
    *item = Item{RequestItem{.id = std::string(r3), .name = "draft", .url = "http://draft"}};
    auto found = find_request(project, r3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->request->name, "draft");
    EXPECT_EQ(found->request->url, "http://draft");
    EXPECT_EQ(names(found->folders), (Names{"A", "B"}));

    // Appending through the found item changes the project itself.
    find_item_mut(project, r1)->request()->examples.push_back(Example{.name = "saved"});
    EXPECT_EQ(find_request(project, r1)->request->examples.size(), 1u);
}

// The search runs request, inner folder, outer folder, project and stops at the first level that
// is not inherit. NoAuth counts as such a level, as the third case shows. When every level
// inherits, the result is NoAuth.
TEST(EffectiveRules, AuthComesFromTheInnermostNonInheritingLevel) {
    const Auth inherit{Auth::Inherit{}};
    const Auth bearer{Auth::Bearer{.token = "p"}};
    const Auth basic{Auth::Basic{.username = "f"}};
    const Auth none{Auth::NoAuth{}};
    struct Case {
        Auth project, outer, inner, request, want;
    };
    const Case cases[] = {
        {bearer, inherit, inherit, inherit, bearer},
        {bearer, basic, inherit, inherit, basic},
        {bearer, basic, none, inherit, none},
        {bearer, basic, inherit, Auth{Auth::ApiKey{.key = "k"}}, Auth{Auth::ApiKey{.key = "k"}}},
        {inherit, inherit, inherit, inherit, none},
    };
    for (const auto& c : cases) {
        Folder outer{.auth = c.outer};
        Folder inner{.auth = c.inner};
        // The folder chain is passed outermost first, the same order the tree walks return.
        EXPECT_EQ(effective_auth(Project{.auth = c.project}, {&outer, &inner}, RequestItem{.auth = c.request}), c.want);
    }
}

// On and Off ignore the environment. Inherit takes the active environment's setting, and with no
// active environment (null) verification stays on.
TEST(EffectiveRules, TlsInheritFollowsTheActiveEnvironment) {
    Environment strict{.verify_tls = true};
    Environment lax{.verify_tls = false};
    EXPECT_TRUE(effective_verify_tls(TlsVerification::On, &lax));
    EXPECT_FALSE(effective_verify_tls(TlsVerification::Off, &strict));
    EXPECT_TRUE(effective_verify_tls(TlsVerification::Inherit, &strict));
    EXPECT_FALSE(effective_verify_tls(TlsVerification::Inherit, &lax));
    EXPECT_TRUE(effective_verify_tls(TlsVerification::Inherit, nullptr));
}

}  // namespace
}  // namespace quorvane::model
