// The native export: one JSON text that carries a project with its whole tree and the
// environments that belong to it, and the reading of it back.
//
// The file is one pretty-printed object: "format", then the project's own keys as its JSON form
// writes them, then "environments". Secret variables leave with empty values. The reader accepts
// the current format tag and the tag of older exports alike.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "import/error.h"
#include "json/json.h"
#include "model/project.h"
#include "model/variable.h"

namespace quorvane::import {

// The tag every export is written with.
inline constexpr std::string_view native_format = "quorvane.project.v1";
// The tag of exports written before projects had their current name; read the same way.
inline constexpr std::string_view older_native_format = "quorvane.collection.v1";

struct ProjectBundle {
    model::Project project;
    // In file order, each pointing to the project.
    std::vector<model::Environment> environments;

    // New ids for the project, every folder, request and example at every depth, and every
    // environment (which then points to the new project id). Variables keep their ids.
    void renew_ids();

    bool operator==(const ProjectBundle&) const = default;
};

// New ids for every item of the list at every depth and every example of its requests, in tree
// order: a folder before its contents, a request before its examples.
void renew_item_ids(std::vector<model::Item>& items);

// The export text. The caller's documents are not changed; secret values are emptied on copies.
std::string export_native(const model::Project& project, const std::vector<model::Environment>& environments);

// Reads an export: `InvalidJson` for text that is not JSON or whose project or environments do not
// read, `NotNative` with the tag found ("missing" when there is no string "format").
std::expected<ProjectBundle, ImportError> import_native(std::string_view text);

// A reader's fault as the import's error.
ImportError invalid(const json::Error& error);

}  // namespace quorvane::import
