// The commands on the server's test suites, their runs and schedules.
//
//   "list_suites"       projectId                  GET    /projects/{id}/suites
//   "get_suite"         suiteId                    GET    /suites/{id}
//   "create_suite"      projectId, input           POST   /projects/{id}/suites   suite body
//   "update_suite"      suiteId, version, input    PUT    /suites/{id}            suite body, If-Match
//   "delete_suite"      suiteId                    DELETE /suites/{id}
//   "run_suite"         suiteId                    POST   /suites/{id}/runs       (no body)
//   "send_test_email"   suiteId                    POST   /suites/{id}/test-email {}
//   "list_suite_runs"   suiteId, before?           GET    /suites/{id}/runs[?before={run}]
//   "get_suite_run"     runId                      GET    /suite-runs/{id}
//   "preview_schedule"  schedule                   POST   /schedules/preview      {"schedule"}
//
// Each is a team command (commands/team.h). Suites live on the server only; what a suite may
// hold beyond its record's types is the server's to check.
#pragma once

#include "commands/error.h"
#include "server/client.h"

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// The test e-mail's errors: a server error that names a code of its own reaches the page as the
// server wrote it (its sentence without the status in front); the rest converts as usual.
CommandError test_email_error(const server::ApiClientError& error);

// The schedule preview's errors: a 400 is the server's verdict on the expression, passed on
// with the server's code and sentence exactly (an empty code stays empty); the rest converts
// as usual.
CommandError schedule_error(const server::ApiClientError& error);

void register_suite_commands(shell::CommandTable& table);

}  // namespace quorvane::commands
