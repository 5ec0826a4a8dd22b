// The JSON module: values (value.h), the positioned pull readers (reader.h), the helpers that
// record readers are written with (records.h), the streaming writer (writer.h) and the errors
// they report (error.h). Include this header for all of them.
//
// Records are decoded once against `Cursor`, which either the text tokenizer (errors carry
// " at line L column C") or a parsed `Value` (errors carry no position) provides. Objects keep
// their keys in document order, duplicates included, so readers can report "duplicate field".
#pragma once

#include "json/error.h"
#include "json/reader.h"
#include "json/records.h"
#include "json/value.h"
#include "json/writer.h"
#include "text/utf8.h"

namespace quorvane::json {

// True when `s` is valid UTF-8 (the text module's check, named here for JSON's callers).
using text::valid_utf8;

}  // namespace quorvane::json
