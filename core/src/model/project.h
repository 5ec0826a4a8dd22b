// The root of a workspace tree, its JSON document and the walks that find requests and folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "model/auth.h"
#include "model/item.h"
#include "model/request.h"
#include "model/scripts.h"
#include "model/variable.h"

namespace quorvane::model {

struct Project {
    std::string id;
    std::string name;
    std::string description;
    std::vector<Variable> variables;
    // `Inherit` has nothing above it here: the runner treats it as no auth.
    Auth auth;
    Scripts scripts;
    std::vector<Item> items;

    bool operator==(const Project&) const = default;
};

json::Result<Project> read_project(json::Cursor& c);
// All seven keys in field order, every time.
void write_project(json::Writer& w, const Project& project);
// The seven keys written into an object the caller has already opened (the export file puts
// its format tag before them and its environments after); the ordinary reader reads such an
// object back, skipping the caller's keys.
void write_project_fields(json::Writer& w, const Project& project);

json::Result<Project> project_from_text(std::string_view text);
json::Result<Project> project_from_value(const json::Value& value);
std::string project_to_json(const Project& project, json::Layout layout = json::Layout::Compact);

// ---------------------------------------------------------------------------------------------
// Tree walks. Depth-first pre-order: a folder before its contents, its whole contents before its
// next sibling. Results point into the project and dangle once its tree changes.

// The folders that enclose an item, outermost first; empty for a top-level item.
using FolderChain = std::vector<const Folder*>;

struct RequestInTree {
    const RequestItem* request;
    FolderChain folders;
};

// The first request in tree order with this id; folders' own ids never match.
std::optional<RequestInTree> find_request(const Project& project, std::string_view id);

// The first item, folder or request, in tree order with this id, open for change in place. A
// folder is tested before its contents, so it wins over a child that shares its id.
Item* find_item_mut(Project& project, std::string_view id);

// Every request exactly once, in tree order, each with its own copy of its folder chain.
std::vector<RequestInTree> requests_with_folders(const Project& project);

// The auth a request is sent with: its own unless it inherits; else that of the innermost
// enclosing folder that does not inherit; else the project's, where inheriting means no auth.
Auth effective_auth(const Project& project, const FolderChain& folders, const RequestItem& request);

// Whether a request verifies certificates: on and off say so; inherit follows the active
// environment and verifies when none is active.
bool effective_verify_tls(TlsVerification choice, const Environment* active_environment);

}  // namespace quorvane::model
