// "render_markdown": a description's Markdown as HTML that is safe to insert into the page.
#pragma once

namespace quorvane::shell {
class CommandTable;
}

namespace quorvane::commands {

// On the main thread, needs no registered state, never fails.
void register_markdown_command(shell::CommandTable& table);

}  // namespace quorvane::commands
