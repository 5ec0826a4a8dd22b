/*
 * Registers the server's suite, suite run and schedule commands, each one team_command call on the
 * signed-in client, and defines two error conversions that let chosen server errors through
 * unchanged. "send_test_email" and "preview_schedule" pass their own conversion as the third
 * argument; every other command uses the usual one. Arguments are captured by value into the call
 * closures, so they stay alive while the request is awaited.
 */
#include "commands/suites.h"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "commands/team.h"

namespace quorvane::commands {

using server::ApiClient;
using server::ApiClientErrorKind;

// The server's code and message exactly as it sent them, an empty code included.
static CommandError as_sent(const server::ApiClientError& error) {
    // Builds the error from the server's message and code directly, skipping the usual
    // conversion's wording.
    return {ErrorCode::FromServer, error.server_message, error.server_code};
}

// Only a server-kind error with a non-empty code is passed on as sent; for example, a server error
// with an empty code or a connection failure goes through `from`.
CommandError test_email_error(const server::ApiClientError& error) {
    if (error.kind == ApiClientErrorKind::Server && !error.server_code.empty()) {
        return as_sent(error);
    }
    return from(error);
}

// Any server-kind 400 is passed on as sent, even one with an empty code; a 422 or a 500, or a
// connection failure, goes through `from`.
CommandError schedule_error(const server::ApiClientError& error) {
    if (error.kind == ApiClientErrorKind::Server && error.status == 400) {
        return as_sent(error);
    }
    return from(error);
}

void register_suite_commands(shell::CommandTable& table) {
    add_async(
        table, "list_suites",
        [](shell::AppHandle app, model::Uuid project_id) {
            return team_command(session_of(app),
                                [id = project_id](ApiClient& client) { return client.list_suites(id); });
        },
        uuid("projectId"));
    add_async(
        table, "get_suite",
        [](shell::AppHandle app, model::Uuid suite_id) {
            return team_command(session_of(app),
                                [id = suite_id](ApiClient& client) { return client.get_suite(id); });
        },
        uuid("suiteId"));
    add_async(
        table, "create_suite",
        [](shell::AppHandle app, model::Uuid project_id, server::SuiteInput input) {
            return team_command(session_of(app), [id = project_id, input](ApiClient& client) {
                return client.create_suite(id, input);
            });
        },
        uuid("projectId"), record<server::SuiteInput>("input"));
    add_async(
        table, "update_suite",
        [](shell::AppHandle app, model::Uuid suite_id, std::int64_t version, server::SuiteInput input) {
            return team_command(session_of(app), [id = suite_id, version, input](ApiClient& client) {
                return client.update_suite(id, version, input);
            });
        },
        uuid("suiteId"), integer("version"), record<server::SuiteInput>("input"));
    add_async(
        table, "delete_suite",
        [](shell::AppHandle app, model::Uuid suite_id) {
            return team_command(session_of(app),
                                [id = suite_id](ApiClient& client) { return client.delete_suite(id); });
        },
        uuid("suiteId"));
    add_async(
        table, "run_suite",
        [](shell::AppHandle app, model::Uuid suite_id) {
            return team_command(session_of(app),
                                [id = suite_id](ApiClient& client) { return client.run_suite(id); });
        },
        uuid("suiteId"));
    add_async(
        table, "send_test_email",
        [](shell::AppHandle app, model::Uuid suite_id) {
            // The third argument takes the place of usual_conversion for this command only.
            return team_command(
                session_of(app), [id = suite_id](ApiClient& client) { return client.send_test_email(id); },
                test_email_error);
        },
        uuid("suiteId"));

    add_async(
        table, "list_suite_runs",
        [](shell::AppHandle app, model::Uuid suite_id, std::optional<model::Uuid> before) {
            return team_command(session_of(app), [id = suite_id, before = before](ApiClient& client) {
                return client.list_suite_runs(id, before);
            });
        },
        uuid("suiteId"), optional(uuid("before")));
    add_async(
        table, "get_suite_run",
        [](shell::AppHandle app, model::Uuid run_id) {
            return team_command(session_of(app),
                                [id = run_id](ApiClient& client) { return client.get_suite_run(id); });
        },
        uuid("runId"));
    add_async(
        table, "preview_schedule",
        [](shell::AppHandle app, std::string schedule) {
            return team_command(
                session_of(app), [schedule](ApiClient& client) { return client.preview_schedule(schedule); },
                schedule_error);
        },
        text("schedule"));
}

}  // namespace quorvane::commands
