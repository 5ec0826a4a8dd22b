/*
 * Writes a project and its environments as one export text, reads such a text back into a bundle,
 * and gives a bundle fresh ids. Export works on copies: it empties the secret values, then writes
 * the format tag, the project's own keys and the environments, in that order. Import parses the
 * text and checks the format tag. It then takes the environments out of the document and reads the
 * project from the members that remain.
 */
#include "import/native.h"

#include <algorithm>

#include "model/uuid.h"

namespace quorvane::import {

namespace {

// Only the value is cleared; the key, the flags and the id of a secret variable stay as they are.
void empty_secret_values(std::vector<model::Variable>& variables) {
    for (model::Variable& variable : variables)
        if (variable.secret) variable.value.clear();
}

}  // namespace

void renew_item_ids(std::vector<model::Item>& items) {
    for (model::Item& item : items) {
        if (model::Folder* folder = item.folder()) {
            folder->id = model::new_id();
            renew_item_ids(folder->items);
        } else {
            // An item that is not a folder is taken to be a request and dereferenced without a
            // check.
            model::RequestItem& request = *item.request();
            request.id = model::new_id();
            for (model::Example& example : request.examples) example.id = model::new_id();
        }
    }
}

void ProjectBundle::renew_ids() {
    // The project gets its new id first, so the environments below can be pointed at it.
    project.id = model::new_id();
    renew_item_ids(project.items);
    for (model::Environment& environment : environments) {
        environment.id = model::new_id();
        environment.project_id = project.id;
    }
}

std::string export_native(const model::Project& project, const std::vector<model::Environment>& environments) {
    model::Project copy = project;
    empty_secret_values(copy.variables);
    std::vector<model::Environment> environment_copies = environments;
    for (model::Environment& environment : environment_copies) empty_secret_values(environment.variables);

    json::Writer w(json::Layout::Pretty);
    w.begin_object();
    w.key("format").string(native_format);
    model::write_project_fields(w, copy);
    w.key("environments");
    model::write_environments(w, environment_copies);
    w.end_object();
    return w.take();
}

ImportError invalid(const json::Error& error) { return ImportError::invalid_json(error.message); }

std::expected<ProjectBundle, ImportError> import_native(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return std::unexpected(invalid(parsed.error()));
    // Read as a generic value is: keys in ascending order, the last of a repeated key.
    json::Value document = json::sorted(*parsed);

    const json::Value* format = document.find("format");
    // A format that is absent or not a string, such as the number 1, is reported with the tag
    // "missing".
    if (!format || !format->is_string()) return std::unexpected(ImportError::not_native("missing"));
    if (format->as_string() != native_format && format->as_string() != older_native_format) {
        return std::unexpected(ImportError::not_native(format->as_string()));
    }

    ProjectBundle bundle;
    json::Object& members = document.as_object();
    // The environments are read on their own and then erased, so the project is read from the
    // remaining members, the format tag among them. A file without "environments" yields an empty
    // list.
    auto environments = std::ranges::find(members, std::string_view("environments"), &json::Member::first);
    if (environments != members.end()) {
        auto read = model::environments_from_value(environments->second);
        if (!read) return std::unexpected(invalid(read.error()));
        bundle.environments = std::move(*read);
        members.erase(environments);
    }
    auto project = model::project_from_value(document);
    if (!project) return std::unexpected(invalid(project.error()));
    bundle.project = std::move(*project);
    // Whatever project id the environments carried in the file is replaced by the id of the
    // project just read.
    for (model::Environment& environment : bundle.environments) environment.project_id = bundle.project.id;
    return bundle;
}

}  // namespace quorvane::import
