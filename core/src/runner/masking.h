// Secret masking: the values of secret variables never leave a run in clear inside the record of
// the request as sent. Every occurrence becomes the mask text, six bullets.
//
// The values are taken once per command from the run inputs as loaded; a value that a script
// gives a secret variable during the run is not a secret value. The response, the tests and the
// console lines are never masked: they show what the server and the scripts produced.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "runner/records.h"

namespace quorvane::runner {

// Six U+2022 BULLET characters, 18 bytes of UTF-8.
inline constexpr std::string_view mask_text = model::secret_mask;

// The values of the enabled secret variables that are not empty, from the globals, then the
// project, then the active environment (each in list order), longest first (in bytes, ties in
// that order), with a value dropped when it equals the one right before it.
std::vector<std::string> secret_values(const model::Project& project, const std::vector<model::Variable>& globals,
                                       const model::Environment* environment);

// Replaces every occurrence of each value, in list order, each value applied to the result of
// the ones before it. A text that holds no value is left untouched.
void mask(std::string& text, std::span<const std::string> secrets);

// Masks the request as sent inside `run`: the URL outside its host and port (also where a value
// stands there percent-encoded), header values (Basic credentials that decode to a text holding
// a value become "Basic " and the mask), a body that is valid UTF-8, form values and form-data
// values and file paths. The record's error texts are masked too, since they quote the resolved
// URL and the scripts' own words.
void mask_secrets(RequestRun& run, std::span<const std::string> secrets);

}  // namespace quorvane::runner
