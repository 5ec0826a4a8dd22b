// The script the web view runs in the page before any of the page's own: it installs
// `window.__qrv` (see shell.h) on top of the web view's message channel.
#pragma once

#include <string_view>

namespace quorvane::shell::detail {

// The name of the web view's message channel the script posts to.
inline constexpr const char* message_channel = "qrv";

std::string_view bootstrap_script();

}  // namespace quorvane::shell::detail
