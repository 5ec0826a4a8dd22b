// Menu accelerators as the page writes them ("CmdOrCtrl+Shift+N") in GTK's accelerator syntax
// ("<Primary><Shift>n").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::shell::detail {

// nullopt when a modifier or the key is not known; the item then gets no accelerator.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace quorvane::shell::detail
