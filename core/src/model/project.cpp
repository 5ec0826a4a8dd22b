/*
 * Reads and writes a project's JSON object and walks its tree of folders and requests.
 * read_project fills a Project one key at a time through json::read_fields and then requires "id"
 * and "name". write_project_fields writes all seven keys, so an enclosing object can add keys of
 * its own around them. The private walks recurse depth-first, pushing each folder onto a shared
 * FolderChain before its contents and popping it afterwards, so the chain always names the folders
 * above the current item. effective_auth and effective_verify_tls resolve a request's inherit
 * choices against its folders, the project or the active environment.
 */
#include "model/project.h"

#include <array>

#include "model/uuid.h"
#include "support/try.h"

namespace quorvane::model {

json::Result<Project> read_project(json::Cursor& c) {
    static constexpr std::array<std::string_view, 7> keys{"id",   "name",    "description", "variables",
                                                          "auth", "scripts", "items"};
    Project project;
    // The callback gets a key's index in `keys` and must consume that key's value from `c`. The
    // cases follow the array's order, so a key added to `keys` needs its case here.
    auto seen = TRY(json::read_fields(c, "struct Project", keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: project.id = TRY(read_id(c)); break;
            case 1: project.name = TRY(json::read_string(c)); break;
            case 2: project.description = TRY(json::read_string(c)); break;
            case 3: project.variables = TRY(read_variables(c)); break;
            case 4: project.auth = TRY(read_auth(c)); break;
            case 5: project.scripts = TRY(read_scripts(c)); break;
            case 6: project.items = TRY(read_items(c)); break;
        }
        return {};
    }));
    // Indices 0 and 1 are "id" and "name"; every other field keeps Project's default when absent.
    // This check runs only after every present value has been read, so a bad value is reported
    // before a missing required key.
    TRY(json::require(keys, seen, {0, 1}));
    return project;
}

void write_project_fields(json::Writer& w, const Project& project) {
    w.key("id").string(project.id);
    w.key("name").string(project.name);
    w.key("description").string(project.description);
    w.key("variables");
    write_variables(w, project.variables);
    w.key("auth");
    write_auth(w, project.auth);
    w.key("scripts");
    write_scripts(w, project.scripts);
    w.key("items");
    write_items(w, project.items);
}

void write_project(json::Writer& w, const Project& project) {
    w.begin_object();
    write_project_fields(w, project);
    w.end_object();
}

json::Result<Project> project_from_text(std::string_view text) {
    return json::from_text<Project>(text, read_project);
}

json::Result<Project> project_from_value(const json::Value& value) {
    return json::from_value<Project>(value, read_project);
}

std::string project_to_json(const Project& project, json::Layout layout) {
    json::Writer w(layout);
    write_project(w, project);
    return w.take();
}

// ---------------------------------------------------------------------------------------------
// Tree walks

namespace {

// `chain` holds the folders above `items`; it is restored before returning.
const RequestItem* find_request_in(const std::vector<Item>& items, std::string_view id, FolderChain& chain) {
    // A folder is pushed before its subtree is searched and popped only when the subtree held no
    // match. After a success, `chain` therefore lists exactly the found request's folders.
    for (const Item& item : items) {
        if (const Folder* folder = item.folder()) {
            chain.push_back(folder);
            if (const RequestItem* found = find_request_in(folder->items, id, chain)) return found;
            chain.pop_back();
        } else if (item.request()->id == id) {
            return item.request();
        }
    }
    return nullptr;
}

Item* find_item_in(std::vector<Item>& items, std::string_view id) {
    for (Item& item : items) {
        // The item's own id is tested before its contents are searched, which gives the
        // folder-first order.
        if (item.id() == id) return &item;
        if (Folder* folder = item.folder()) {
            if (Item* found = find_item_in(folder->items, id)) return found;
        }
    }
    return nullptr;
}

void collect_requests(const std::vector<Item>& items, FolderChain& chain, std::vector<RequestInTree>& out) {
    for (const Item& item : items) {
        if (const Folder* folder = item.folder()) {
            chain.push_back(folder);
            collect_requests(folder->items, chain, out);
            chain.pop_back();
        } else {
            // Each entry gets a copy of the chain as it stands: for folders A > B holding request
            // r, r's entry lists {A, B}, and the pop after B keeps B out of B's siblings' chains.
            out.push_back({item.request(), chain});
        }
    }
}

}  // namespace

std::optional<RequestInTree> find_request(const Project& project, std::string_view id) {
    FolderChain chain;
    const RequestItem* found = find_request_in(project.items, id, chain);
    if (!found) return std::nullopt;
    // The chain is left holding the found request's enclosing folders, so it is moved into the
    // result.
    return RequestInTree{found, std::move(chain)};
}

Item* find_item_mut(Project& project, std::string_view id) { return find_item_in(project.items, id); }

std::vector<RequestInTree> requests_with_folders(const Project& project) {
    std::vector<RequestInTree> out;
    FolderChain chain;
    collect_requests(project.items, chain, out);
    return out;
}

namespace {
bool inherits(const Auth& auth) { return std::holds_alternative<Auth::Inherit>(auth.variant); }
}  // namespace

Auth effective_auth(const Project& project, const FolderChain& folders, const RequestItem& request) {
    if (!inherits(request.auth)) return request.auth;
    // The walk runs from the innermost folder outward. With folders {A, B}, where B inherits and A
    // does not, A's auth is chosen.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        if (!inherits((*folder)->auth)) return (*folder)->auth;
    }
    if (!inherits(project.auth)) return project.auth;
    // Every level inherits, so the request is sent with no auth.
    return {Auth::NoAuth{}};
}

bool effective_verify_tls(TlsVerification choice, const Environment* active_environment) {
    switch (choice) {
        case TlsVerification::On: return true;
        case TlsVerification::Off: return false;
        case TlsVerification::Inherit: break;
    }
    // Only Inherit reaches here. A null environment means verify; otherwise the environment's flag
    // decides.
    return active_environment ? active_environment->verify_tls : true;
}

}  // namespace quorvane::model
