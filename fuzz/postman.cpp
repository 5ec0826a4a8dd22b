// Postman v2.1 collection files: the record reader, the import into a new project, and the
// native export of what was imported.
#include <set>
#include <string>

#include "documents.h"
#include "import/native.h"
#include "import/postman.h"
#include "import/rewrite.h"
#include "model/project.h"

namespace quorvane::fuzz {

namespace {

// Every id of the tree (folders, requests, examples) with the scripts on the way, checked as
// they are met.
struct TreeCheck {
    // Every id met so far, from the project down to examples; a set, so a second node with the
    // same id is caught when it is inserted.
    std::set<std::string> ids;

    // An empty id fails first. Otherwise insert's second is false when the id is already held: a
    // folder and a request both imported with id x fail on the later one.
    void add(const std::string& id) {
        expect(!id.empty(), "the import left an id empty");
        if (!ids.insert(id).second) fail("the import gave two nodes one id", id);
    }

    // Imported scripts are already rewritten: rewriting them again changes nothing.
    static void scripts(const model::Scripts& scripts) {
        // Pointers let the loop visit pre_request and then test without copying either string.
        for (const std::string* script : {&scripts.pre_request, &scripts.test}) {
            if (import::rewrite_pm_to_qrv(*script) != *script) fail("an imported script rewrites again", excerpt(*script));
        }
    }

    // Walks the tree depth first in document order: a folder's own id and scripts come before its
    // children.
    void items(const std::vector<model::Item>& items) {
        for (const model::Item& item : items) {
            if (const model::Folder* folder = item.folder()) {
                add(folder->id);
                scripts(folder->scripts);
                // The parameter named items hides this member function, so the recursive call
                // needs this->.
                this->items(folder->items);
            } else {
                // An item that is not a folder is taken to be a request: request() is dereferenced
                // unchecked.
                const model::RequestItem& request = *item.request();
                add(request.id);
                scripts(request.scripts);
                // Examples carry ids but no scripts, so only their ids join the set.
                for (const model::Example& example : request.examples) add(example.id);
            }
        }
    }
};

}  // namespace

// The first seed covers nested folders, every body mode, collection and request auth, disabled
// rows, a null query value, and scripts given both as a line array and as one string. The others
// are minimal: a short schema, a v2.0.0 schema URL and no info at all.
std::vector<std::string> seeds() {
    return {
        R"({"info":{"name":"Shop","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json",
"description":{"content":"The *shop* API","type":"text/markdown"}},
"auth":{"type":"bearer","bearer":[{"key":"token","value":"{{token}}","type":"string"}]},
"event":[{"listen":"prerequest","script":{"exec":["pm.environment.set('t', Date.now());"],"type":"text/javascript"}}],
"variable":[{"key":"base","value":"https://shop.example"},{"key":"off","value":1,"disabled":true}],
"item":[{"name":"Orders","description":"Everything about orders","item":[
 {"name":"List","request":{"method":"GET","header":[{"key":"Accept","value":"application/json"},{"key":"X-Off","value":"1","disabled":true}],
  "url":{"raw":"{{base}}/orders?page=1&size=","query":[{"key":"page","value":"1"},{"key":"size","value":null,"disabled":true}]}},
  "event":[{"listen":"test","script":{"exec":"pm.test('ok', () => pm.response.to.have.status(200)); // pm.x stays\nconst s = `pm.${pm.info}`;"}}]},
 {"name":"Create","request":{"method":"POST","url":"{{base}}/orders","auth":{"type":"basic","basic":[{"key":"username","value":"ada"},{"key":"password","value":"pw"}]},
  "body":{"mode":"raw","raw":"{\"sku\":1}","options":{"raw":{"language":"json"}}}},"protocolProfileBehavior":{"strictSSL":false}},
 {"name":"Form","request":{"method":"PUT","url":"{{base}}/form","body":{"mode":"formdata","formdata":[{"key":"a","value":"1","type":"text"},{"key":"f","src":["/tmp/a.txt"],"type":"file"}]}}},
 {"name":"Encoded","request":{"method":"PATCH","url":"{{base}}/e","body":{"mode":"urlencoded","urlencoded":[{"key":"q","value":"x y","description":"a row"}]}}}]},
 {"name":"Plain","request":"https://example.com/plain"},
 {"name":"Empty folder","item":[]}]})",
        R"({"info":{"name":"Bare","schema":"v2.1"},"item":[]})",
        R"({"info":{"name":"Old","schema":"https://schema.getpostman.com/json/collection/v2.0.0/collection.json"},"item":[]})",
        R"({"item":[{"name":"x","request":{"url":"http://a"}}]})",
    };
}

void test_one(std::string_view input) {
    auto read = import::postman::read_collection(input);
    auto imported = import::postman::import_postman_v21(input);
    // When the reader refuses, the import must refuse as well, with exactly the invalid_json error
    // built from the reader's message.
    if (!read) {
        // The import reads through the same reader and reports its fault as it is.
        if (imported) fail("the import took a collection the reader refuses", read.error().message);
        expect(imported.error() == import::ImportError::invalid_json(read.error().message),
               "the import reports a reader's fault otherwise", imported.error().message);
        return;
    }
    // A collection that reads may still be refused, but only for its schema; any other kind of
    // refusal fails.
    if (!imported) {
        if (imported.error().kind != import::ImportErrorKind::UnsupportedSchema)
            fail("the import refused a collection that reads", imported.error().message);
        return;
    }

    const model::Project& project = *imported;
    TreeCheck tree;
    // The project id joins the same set, so a folder or request given the project's id also fails.
    tree.add(project.id);
    TreeCheck::scripts(project.scripts);
    tree.items(project.items);

    // Each layout must write text that project_from_text reads back as the same project.
    for (json::Layout layout : {json::Layout::Compact, json::Layout::Pretty})
        check_round_trip(project, [layout](const model::Project& p) { return model::project_to_json(p, layout); },
                         model::project_from_text);

    // The imported project goes out as a native export and comes back as it was.
    std::string exported = import::export_native(project, {});
    auto bundle = import::import_native(exported);
    if (!bundle) fail("the export of an imported project does not import", bundle.error().message);
    // Only the project was handed to the export, with an empty second argument, so the bundle must
    // hold an equal project and no environments.
    expect(bundle->project == project && bundle->environments.empty(), "the export imports as another project");
}

}  // namespace quorvane::fuzz
