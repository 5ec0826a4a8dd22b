/*
 * Answers the page's "app_info" call with a JSON object of the compiled-in version and platform,
 * registered as a never-failing main-thread command.
 */
#include "commands/app.h"

#include "commands/dispatch.h"

namespace quorvane::commands {

std::string app_info() {
    json::Writer w;
    w.begin_object();
    w.key("version").string(app_version);
    w.key("platform").string(app_platform);
    w.end_object();
    return w.take();
}

void register_app_commands(shell::CommandTable& table) {
    add_sync(table, "app_info", [] { return JsonText{app_info()}; });
}

}  // namespace quorvane::commands
