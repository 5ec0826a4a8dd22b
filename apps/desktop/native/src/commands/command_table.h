// The table of every command the page may call, with the kind of each (main thread or task). A
// registration names its command through `CommandName`, checked against this table while
// compiling: a name that is not here, or one registered with the other kind, does not build.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvane::commands {

enum class Runs { MainThread, Task };

struct KnownCommand {
    std::string_view name;
    Runs runs;
};

// Every command the page may call. A command is registered only once its work exists; until
// then the bridge refuses its name as unknown.
inline constexpr std::array<KnownCommand, 56> command_table = {{
    {"send_test_email", Runs::Task},
    {"preview_schedule", Runs::Task},
    {"get_suite_run", Runs::Task},
    {"list_suite_runs", Runs::Task},
    {"run_suite", Runs::Task},
    {"delete_suite", Runs::Task},
    {"update_suite", Runs::Task},
    {"create_suite", Runs::Task},
    {"get_suite", Runs::Task},
    {"list_suites", Runs::Task},
    {"save_example", Runs::MainThread},
    {"open_suite_run", Runs::MainThread},
    {"open_docs", Runs::MainThread},
    {"open_external", Runs::MainThread},
    {"render_markdown", Runs::MainThread},
    {"sync_now", Runs::Task},
    {"move_project", Runs::Task},
    {"share_project", Runs::Task},
    {"delete_invite", Runs::Task},
    {"create_invite", Runs::Task},
    {"list_invites", Runs::Task},
    {"list_users", Runs::Task},
    {"remove_member", Runs::Task},
    {"set_member_role", Runs::Task},
    {"list_members", Runs::Task},
    {"delete_workspace", Runs::Task},
    {"create_workspace", Runs::Task},
    {"list_workspaces", Runs::Task},
    {"get_sync_status", Runs::MainThread},
    {"logout", Runs::Task},
    {"login", Runs::Task},
    {"auth_status", Runs::Task},
    {"set_server_settings", Runs::Task},
    {"get_server_settings", Runs::Task},
    {"export_native", Runs::MainThread},
    {"import_native", Runs::Task},
    {"import_postman", Runs::Task},
    {"request_snippet", Runs::Task},
    {"parse_run_data", Runs::MainThread},
    {"run_project", Runs::Task},
    {"send_request", Runs::Task},
    {"save_local_values", Runs::MainThread},
    {"get_local_values", Runs::MainThread},
    {"save_globals", Runs::MainThread},
    {"get_globals", Runs::MainThread},
    {"delete_environment", Runs::Task},
    {"save_environment", Runs::MainThread},
    {"list_environments", Runs::MainThread},
    {"delete_project", Runs::Task},
    {"create_project", Runs::MainThread},
    {"save_projects", Runs::MainThread},
    {"save_project", Runs::MainThread},
    {"get_project", Runs::MainThread},
    {"list_projects", Runs::MainThread},
    {"check_for_update", Runs::Task},
    {"app_info", Runs::MainThread},
}};

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < command_table.size(); ++i)
        for (std::size_t j = i + 1; j < command_table.size(); ++j)
            if (command_table[i].name == command_table[j].name) return false;
    return true;
}
static_assert(names_are_unique(), "a command name stands once in the table");

constexpr const KnownCommand* find_command(std::string_view name) {
    for (const KnownCommand& known : command_table)
        if (known.name == name) return &known;
    return nullptr;
}

constexpr bool is_command(std::string_view name, Runs runs) {
    const KnownCommand* known = find_command(name);
    return known && known->runs == runs;
}

// A command name checked against the table while compiling: a name that is not in the table,
// or one registered with the other kind, stops the build here.
template <Runs R>
struct CommandName {
    std::string_view name;
    consteval CommandName(const char* text) : name(text) {
        if (!is_command(name, R)) throw "not a command of the table with this kind";
    }
};

}  // namespace quorvane::commands
