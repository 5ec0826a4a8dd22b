// The import and export commands over a real database file: what each stores, id renewal when
// ids are taken, and that a refused text or a failed save changes nothing.
#include "commands/import.h"

#include <gtest/gtest.h>

#include "import/native.h"
#include "workspace_fixture.h"

namespace quorvane::commands::testing {
namespace {

// A minimal v2.1 collection with one request whose test script uses pm.; the import test below
// expects it rewritten to qrv.
constexpr std::string_view collection_text = R"({
  "info": {"name": "Shop", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
  "item": [{"name": "List", "request": {"method": "GET", "url": "https://shop.test/items"},
            "event": [{"listen": "test", "script": {"exec": ["pm.test('ok', () => {});"]}}]}]
})";

class ImportCommands : public WorkspaceTest {
protected:
    // Reads a project through the command and throws on an error, so a missing project fails the
    // test loudly.
    model::Project stored_project(const std::string& id) {
        auto project = get_project(state(), uuid(id));
        if (!project) throw std::runtime_error(project.error().message);
        return *project;
    }
    // One text row per project (id, dirty, workspace or '-') and per environment (id, project,
    // dirty), sorted, so two snapshots compare the whole contents of both tables.
    Rows document_rows() {
        return rows(db(), "SELECT 'p|' || id || '|' || dirty || '|' || ifnull(workspace_id, '-') FROM projects "
                          "UNION ALL SELECT 'e|' || id || '|' || project_id || '|' || dirty FROM environments ORDER BY 1");
    }
    // A project with a folder, a request with an example, and two environments, all stored.
    import::ProjectBundle store_bundle() {
        // The request carries one example, so the copy test can check that example ids are renewed
        // too.
        model::RequestItem request = model::RequestItem::make("Get", "GET", "https://h/x");
        request.examples.push_back({.id = model::new_id(), .name = "ok"});
        // The second variable has no id and is secret; the copy test expects its value to come
        // back empty after an import.
        model::Project project{.id = model::new_id(),
                               .name = "Source",
                               .variables = {{.id = model::new_id(), .key = "k", .value = "v"},
                                             {.key = "s", .value = "secret", .secret = true}},
                               .items = {model::Item{model::Folder{.id = model::new_id(), .name = "F",
                                                                    .items = {model::Item{request}}}}}};
        // The environments are given out of name order, b-env then A-env, so export's sorting is
        // visible.
        std::vector<model::Environment> environments = {
            {.id = model::new_id(), .name = "b-env", .project_id = project.id},
            {.id = model::new_id(), .name = "A-env", .project_id = project.id, .variables = {{.key = "t", .value = "x", .secret = true}}}};
        auto saved = with_store(state(), [&](const store::Store& s) -> CommandResult<void> {
            if (auto r = s.save_project_with_environments(project, environments); !r) return std::unexpected(from(r.error()));
            return {};
        });
        if (!saved) throw std::runtime_error(saved.error().message);
        return {project, environments};
    }
};

TEST_F(ImportCommands, ExportWritesTheProjectWithItsEnvironmentsInStoreOrder) {
    import::ProjectBundle bundle = store_bundle();
    // Export reads the project and its environments from the store, not from the bundle.
    auto text = export_native(state(), uuid(bundle.project.id));
    ASSERT_TRUE(text) << describe(text);
    // By name without regard to case: "A-env" before "b-env".
    EXPECT_EQ(*text, import::export_native(bundle.project, {bundle.environments[1], bundle.environments[0]}));

    const std::string lonely = add_project("Lonely");
    auto alone = export_native(state(), uuid(lonely));
    ASSERT_TRUE(alone);
    // A project without environments still ends its text with an empty environments array.
    EXPECT_TRUE(alone->ends_with("\"environments\": []\n}")) << *alone;

    const std::string missing = model::new_id();
    EXPECT_EQ(describe(export_native(state(), uuid(missing))), "notFound / project " + missing + " not found");
}

TEST_F(ImportCommands, ImportKeepsTheFileIdsWhenTheyAreFree) {
    import::ProjectBundle bundle = store_bundle();
    const std::string text = *export_native(state(), uuid(bundle.project.id));
    // The project goes away; one environment id stays taken by a document of another project.
    const std::string other = add_project("Other");
    // After these three statements the project id is free, A-env's id belongs to an environment of
    // another project, and b-env's id is free.
    exec(db(), "DELETE FROM projects WHERE id = '" + bundle.project.id + "'");
    exec(db(), "UPDATE environments SET project_id = '" + other + "' WHERE id = '" + bundle.environments[1].id + "'");
    exec(db(), "DELETE FROM environments WHERE id = '" + bundle.environments[0].id + "'");

    // The import keeps each id that no stored document holds and renews only the taken one.
    auto imported = import_native(state(), text);
    ASSERT_TRUE(imported) << describe(imported);
    EXPECT_EQ(imported->id, bundle.project.id);
    EXPECT_EQ(imported->items[0].id(), bundle.project.items[0].id());
    // Listed by name without regard to case, so index 0 is A-env and index 1 is b-env.
    const auto environments = *list_environments(state(), uuid(bundle.project.id));
    ASSERT_EQ(environments.size(), 2u);
    // "A-env" had its id taken and got a new one; "b-env" kept its id.
    EXPECT_NE(environments[0].id, bundle.environments[1].id);
    EXPECT_EQ(environments[1].id, bundle.environments[0].id);
    // The import is stored as dirty and outside any workspace.
    EXPECT_EQ(one(db(), "SELECT dirty || '|' || ifnull(workspace_id, '-') FROM projects WHERE id = '" + bundle.project.id + "'"),
              "1|-");
    // The document that held the id is not replaced.
    EXPECT_EQ(one(db(), "SELECT project_id FROM environments WHERE id = '" + bundle.environments[1].id + "'"), other);
}

TEST_F(ImportCommands, ImportOfAStoredProjectMakesASecondCopy) {
    import::ProjectBundle bundle = store_bundle();
    // The exported project stays stored, so its id and its inner ids are all taken when the same
    // text is imported.
    const std::string text = *export_native(state(), uuid(bundle.project.id));
    auto copy = import_native(state(), text);
    ASSERT_TRUE(copy) << describe(copy);

    EXPECT_NE(copy->id, bundle.project.id);
    const auto& folder = *copy->items[0].folder();
    const auto& request = *folder.items[0].request();
    EXPECT_NE(folder.id, bundle.project.items[0].id());
    EXPECT_NE(request.id, bundle.project.items[0].folder()->items[0].id());
    EXPECT_NE(request.examples[0].id, bundle.project.items[0].folder()->items[0].request()->examples[0].id);
    // The variable ids are kept although the project is new, and the secret variable's value comes
    // back empty.
    EXPECT_EQ(copy->variables[0].id, bundle.project.variables[0].id);
    EXPECT_EQ(copy->variables[1].value, "");

    const auto environments = *list_environments(state(), uuid(copy->id));
    ASSERT_EQ(environments.size(), 2u);
    for (const auto& environment : environments) {
        EXPECT_EQ(environment.project_id, copy->id);
        EXPECT_NE(environment.id, bundle.environments[0].id);
        EXPECT_NE(environment.id, bundle.environments[1].id);
    }
    // The original is untouched.
    EXPECT_EQ(stored_project(bundle.project.id), bundle.project);
    EXPECT_EQ(stored_project(copy->id), *copy);
}

TEST_F(ImportCommands, RefusedTextsAndFailedSavesChangeNothing) {
    import::ProjectBundle bundle = store_bundle();
    const std::string text = *export_native(state(), uuid(bundle.project.id));
    // The store is emptied so no id in the text is taken and the snapshot before is of empty
    // tables.
    exec(db(), "DELETE FROM projects; DELETE FROM environments;");
    const Rows before = document_rows();

    struct Case {
        std::string text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"{\"format\": 2}", "import / not a Quorvane project export (format `missing`)"},
        {"[1,", "import / the file is not valid JSON: EOF while parsing a value at line 1 column 3"},
        {"{\"format\": \"quorvane.project.v1\", \"name\": \"P\"}", "import / the file is not valid JSON: missing field `id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(import_native(state(), c.text)), c.want) << c.text;
    // An object without info.schema is refused as an unsupported schema, with the reason nested
    // inside the message.
    EXPECT_EQ(describe(import_postman(state(), "{}")),
              "import / unsupported Postman schema `missing `info.schema` (not a Postman v2.1 collection)` (only v2.1 is "
              "supported)");

    // The second environment's insert fails: the project and the first environment go too.
    exec(db(), "CREATE TRIGGER refuse BEFORE INSERT ON environments WHEN NEW.id = '" + bundle.environments[1].id +
                   "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The failing insert also undoes the project and the first environment, so the snapshot still
    // equals the one taken before.
    EXPECT_EQ(describe(import_native(state(), text)), "store / database error: refused");
    EXPECT_EQ(document_rows(), before);
}

TEST_F(ImportCommands, PostmanImportStoresTheNewProject) {
    auto project = import_postman(state(), collection_text);
    ASSERT_TRUE(project) << describe(project);
    EXPECT_EQ(project->name, "Shop");
    // Test scripts are rewritten from pm. to qrv. on import.
    EXPECT_EQ(project->items[0].request()->scripts.test, "qrv.test('ok', () => {});");
    EXPECT_EQ(stored_project(project->id), *project);
    // Imported projects are stored as dirty and outside any workspace.
    EXPECT_EQ(one(db(), "SELECT dirty || '|' || ifnull(workspace_id, '-') FROM projects"), "1|-");

    auto again = import_postman(state(), collection_text);
    ASSERT_TRUE(again);
    // Importing the same collection twice makes two projects with different ids.
    EXPECT_NE(again->id, project->id);
}

TEST_F(ImportCommands, APoisonedStoreRefusesEveryCommand) {
    const std::string id = add_project("P");
    // After poison() each command answers internal before reading its text, so even "not even
    // json" gets that error rather than an import error.
    poison();
    const std::string internal = "internal / the local database is unavailable after an earlier failure";
    EXPECT_EQ(describe(export_native(state(), uuid(id))), internal);
    EXPECT_EQ(describe(import_native(state(), "not even json")), internal);
    EXPECT_EQ(describe(import_postman(state(), collection_text)), internal);
}

}  // namespace
}  // namespace quorvane::commands::testing
