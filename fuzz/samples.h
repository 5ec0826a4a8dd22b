// Records filled the way real use fills them, for the seeds: each target writes them with the
// project's own writers, so the fuzzer starts from inputs the readers accept.
#pragma once

#include <string>
#include <vector>

#include "http/records.h"
#include "json/json.h"
#include "model/project.h"
#include "model/variable.h"
#include "runner/records.h"

namespace quorvane::fuzz {

// Folders, requests with every body and auth kind, an example, variables that refer to one
// another (a self-reference among them) and scripts.
model::Project sample_project();
model::Environment sample_environment();
std::vector<model::Variable> sample_globals();

http::PreparedRequest sample_prepared_request();
http::HttpResponse sample_response();
runner::RequestRun sample_request_run();
runner::RunSummary sample_run_summary();

// Values of every kind: numbers written in each form, escapes, non-ASCII text, nesting.
std::vector<json::Value> sample_values();

}  // namespace quorvane::fuzz
