// Sources compiled into the binary by the build (see embed.cmake).
#pragma once

#include <string_view>

namespace quorvane::script_host {

// The chai 4.3.8 bundle in its universal module form, byte for byte as npm installs it.
std::string_view chai_bundle();

// prelude.js: builds `console` and `qrv` over the host functions.
std::string_view prelude_source();

}  // namespace quorvane::script_host
