/*
 * Each factory builds an import error from its kind, keeps the given text unchanged as the carried
 * text, and puts that text into the kind's fixed sentence.
 */
#include "import/error.h"

#include <fmt/format.h>

namespace quorvane::import {

ImportError ImportError::invalid_json(std::string_view reader_message) {
    return {ImportErrorKind::InvalidJson, std::string(reader_message),
            fmt::format("the file is not valid JSON: {}", reader_message)};
}

ImportError ImportError::unsupported_schema(std::string_view schema) {
    // The collection import also passes its fixed missing-schema sentence here, so that sentence
    // then stands inside the backticks.
    return {ImportErrorKind::UnsupportedSchema, std::string(schema),
            fmt::format("unsupported Postman schema `{}` (only v2.1 is supported)", schema)};
}

ImportError ImportError::not_native(std::string_view format) {
    return {ImportErrorKind::NotNative, std::string(format),
            fmt::format("not a Quorvane project export (format `{}`)", format)};
}

}  // namespace quorvane::import
