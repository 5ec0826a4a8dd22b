// The failure of an import, shared by the collection import and the native import. Each kind has
// one fixed wording; the text it carries fills the placeholder.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::import {

enum class ImportErrorKind {
    // The text is not JSON, or does not fit the records it is read into.
    InvalidJson,
    // A collection whose schema is not v2.1 (or that has no "info" at all).
    UnsupportedSchema,
    // A native export without one of the accepted format tags.
    NotNative,
};

struct ImportError {
    ImportErrorKind kind;
    // The carried text: the reader's message, the schema, or the format found.
    std::string text;
    // The whole sentence: "the file is not valid JSON: {text}" and its two siblings.
    std::string message;

    static ImportError invalid_json(std::string_view reader_message);
    static ImportError unsupported_schema(std::string_view schema);
    static ImportError not_native(std::string_view format);

    bool operator==(const ImportError&) const = default;
};

}  // namespace quorvane::import
