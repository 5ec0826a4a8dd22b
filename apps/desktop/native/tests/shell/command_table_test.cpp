/*
 * Tests CommandTable lookup. Handlers are registered under a name with add_sync or add_async, the
 * calls chaining. find returns the entry only for an exact, whole, case-sensitive name, and null
 * otherwise. A sync handler takes the handle by const reference and a string_view and returns a
 * Reply at once. An async one takes both by value and returns an awaitable Reply. Which
 * alternative the entry's handler variant holds shows how it was registered.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace quorvane::shell {
namespace {

TEST(CommandTable, NamesMatchExactlyAndWhole) {
    CommandTable table;
    table.add_sync("get_project", [](const AppHandle&, std::string_view) -> Reply { return Resolve{"1"}; })
        .add_async("send_request", [](AppHandle, std::string) -> boost::asio::awaitable<Reply> { co_return Resolve{"2"}; })
        .add_sync("app_info", [](const AppHandle&, std::string_view) -> Reply { return Resolve{"3"}; });

    struct Case {
        std::string_view name;
        bool found;
        bool sync;
    };
    const Case cases[] = {
        {"get_project", true, true},   {"send_request", true, false}, {"app_info", true, true},
        {"Get_project", false, false}, {"get_project ", false, false}, {" get_project", false, false},
        {"get-project", false, false}, {"get_projec", false, false},  {"get_projects", false, false},
        {"", false, false},
    };
    for (auto [name, found, sync] : cases) {
        const CommandTable::Entry* entry = table.find(name);
        // Brackets around the name make leading or trailing spaces visible in a failure message.
        ASSERT_EQ(entry != nullptr, found) << "[" << name << "]";
        if (entry) {
            EXPECT_EQ(entry->name, name);
            EXPECT_EQ(std::holds_alternative<SyncHandler>(entry->handler), sync) << name;
        }
    }
}

}  // namespace
}  // namespace quorvane::shell
