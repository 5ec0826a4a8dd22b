/*
 * Registers "render_markdown", which passes the "source" text to the Markdown renderer and answers
 * its output as is.
 */
#include "commands/markdown.h"

#include "commands/dispatch.h"
#include "docs/markdown.h"
#include "shell/shell.h"

namespace quorvane::commands {

void register_markdown_command(shell::CommandTable& table) {
    add_sync(
        table, "render_markdown", [](std::string source) { return docs::render_markdown(source); }, text("source"));
}

}  // namespace quorvane::commands
