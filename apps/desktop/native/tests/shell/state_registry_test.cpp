/*
 * Checks that StateRegistry keeps at most one value per type, keyed by typeid. An unregistered
 * type finds nullptr. A second insert for a registered type returns false and keeps the first
 * value. find hands back a pointer that the test static_casts to the registered type.
 */
#include "shell/detail/state_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::shell::detail {
namespace {

struct Store {
    int rows = 0;
};
struct Session {
    std::string url;
};

TEST(RegisteredState, OneValuePerTypeLookedUpByType) {
    StateRegistry registry;
    EXPECT_EQ(registry.find(typeid(Store)), nullptr);
    EXPECT_TRUE(registry.insert(typeid(Store), std::make_shared<Store>(Store{3})));
    EXPECT_TRUE(registry.insert(typeid(Session), std::make_shared<Session>(Session{"https://q"})));
    // A second value of a registered type is refused and the first one stays.
    EXPECT_FALSE(registry.insert(typeid(Store), std::make_shared<Store>(Store{9})));

    auto* store = static_cast<Store*>(registry.find(typeid(Store)));
    auto* session = static_cast<Session*>(registry.find(typeid(Session)));
    ASSERT_NE(store, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(store->rows, 3);
    EXPECT_EQ(session->url, "https://q");
    EXPECT_EQ(registry.find(typeid(int)), nullptr);
}

}  // namespace
}  // namespace quorvane::shell::detail
