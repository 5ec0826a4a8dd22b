// Real database files in a fresh temporary directory, and raw SQL to look inside them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "store/store.h"

namespace quorvane::store::testing {

using quorvane::testing::TempDir;

// A plain connection beside the store's, to build old schemas and to inspect rows.
inline Database raw_open(const std::filesystem::path& file) {
    auto db = Database::open(file);
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
}

inline void exec(const Database& db, const std::string& sql) {
    auto r = db.execute(sql.c_str());
    if (!r) throw std::runtime_error(r.error().message + " in " + sql);
}

// Every row of a query, columns joined by "|", NULL written as "NULL".
inline std::vector<std::string> rows(const Database& db, const std::string& sql) {
    auto query = db.prepare(sql);
    if (!query) throw std::runtime_error(query.error().message + " in " + sql);
    std::vector<std::string> out;
    for (;;) {
        auto more = query->step();
        if (!more) throw std::runtime_error(more.error().message + " in " + sql);
        if (!*more) return out;
        std::string row;
        int columns = sqlite3_column_count(query->handle());
        for (int i = 0; i < columns; ++i) {
            if (i) row += "|";
            row += query->is_null(i) ? std::string("NULL") : std::string(query->text(i));
        }
        out.push_back(std::move(row));
    }
}

inline std::string one(const Database& db, const std::string& sql) {
    auto all = rows(db, sql);
    if (all.size() != 1) throw std::runtime_error("expected one row from " + sql);
    return all.front();
}

inline std::string describe(const Result<void>& r) { return r ? "ok" : r.error().message; }

template <typename T>
std::string describe(const Result<T>& r) {
    return r ? "ok" : r.error().message;
}

// Opens a store on a new file in a temporary directory.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Store::open(file());
        ASSERT_TRUE(opened) << opened.error();
        store_.emplace(std::move(*opened));
    }

    std::filesystem::path file() const { return dir_.path() / "quorvane.db"; }
    Store& store() { return *store_; }
    const Database& db() { return store_->database(); }

    TempDir dir_;
    std::optional<Store> store_;
};

}  // namespace quorvane::store::testing
