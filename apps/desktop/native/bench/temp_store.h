// The application state over a fresh database file in a temporary directory, removed at the end.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "state/state.h"

namespace quorvane::bench {

struct TempStore {
    TempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        auto opened = store::Store::open(dir / "quorvane.db");
        if (!opened) std::abort();
        state = std::make_unique<state::AppState>(nullptr, std::move(*opened));
    }
    ~TempStore() {
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    std::filesystem::path dir;
    std::unique_ptr<state::AppState> state;
};

}  // namespace quorvane::bench
